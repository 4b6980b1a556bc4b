#!/bin/bash
# A small internet in network namespaces, for the tests of files across NAT:
#
#   P-wan   the internet: zorvik-server on 11.99.1.1, 11.99.2.1, 11.99.3.1 (port 5190, its
#           rendezvous proxy on 5191)
#   P-rA    A's home router: 11.99.1.2 outside, 192.168.1.1 inside, masquerading; miniupnpd
#           (NAT-PMP and UPnP) when asked for
#   P-hA    A's computer, 192.168.1.2
#   P-rB    B's home router: 11.99.2.2 outside, 192.168.2.1 inside, masquerading, no mapping
#   P-hB    B's computer, 192.168.2.2
#   P-hC    C's computer on the internet itself, 11.99.3.2
#
# The addresses outside are not private ones: miniupnpd maps nothing for a router whose own
# address is private. Nothing leaves the namespaces.
#
#   nat-world.sh check                  exits 77 with a reason when this machine cannot
#   nat-world.sh up P DIR SERVER UIN... the world, the server (data in DIR) with the accounts
#   nat-world.sh router P DIR natpmp|upnp   miniupnpd on A's router, speaking that protocol
#   nat-world.sh mappings P             the forwarding rules miniupnpd made on A's router
#   nat-world.sh down P DIR             all of it gone
set -u

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# await NS WHAT PATTERN LOG: until `ss WHAT` in namespace NS lists PATTERN (ten seconds at most);
# else the log, and failure.
await() {
  for _ in $(seq 100); do
    ip netns exec "$1" ss "$2" | grep -q "$3" && return 0
    sleep 0.1
  done
  echo "$4 did not start:" >&2
  cat "$4" >&2
  return 1
}

case "$1" in
check)
  [ "$(id -u)" -eq 0 ] || skip "network namespaces with routers need root"
  for tool in ip nft /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  probe="zvprobe$$"
  ip netns add "$probe" 2>/dev/null || skip "cannot create a network namespace here"
  ok=0
  ip -n "$probe" link add p1 type veth peer name p2 2>/dev/null && ok=1
  ip netns exec "$probe" nft add table ip probe 2>/dev/null || ok=0
  ip netns del "$probe"
  [ "$ok" -eq 1 ] || skip "veth pairs or nftables do not work in a namespace here"
  exit 0
  ;;
up)
  P=$2 DIR=$3 SERVER=$4
  shift 4
  set -e
  for n in wan rA hA rB hB hC; do
    ip netns add "$P-$n"
    ip -n "$P-$n" link set lo up
  done
  # link NS1 IF1 ADDR1 NS2 IF2 ADDR2
  link() {
    ip link add "$2" netns "$P-$1" type veth peer name "$5" netns "$P-$4"
    ip -n "$P-$1" addr add "$3" dev "$2"
    ip -n "$P-$4" addr add "$6" dev "$5"
    ip -n "$P-$1" link set "$2" up
    ip -n "$P-$4" link set "$5" up
  }
  link wan wa 11.99.1.1/24 rA ext 11.99.1.2/24
  link wan wb 11.99.2.1/24 rB ext 11.99.2.2/24
  link wan wc 11.99.3.1/24 hC eth 11.99.3.2/24
  link rA lan 192.168.1.1/24 hA eth 192.168.1.2/24
  link rB lan 192.168.2.1/24 hB eth 192.168.2.2/24
  ip -n "$P-hC" route add default via 11.99.3.1
  ip netns exec "$P-wan" sysctl -qw net.ipv4.ip_forward=1
  for r in A B; do
    n=$(echo "$r" | tr AB 12)
    ip -n "$P-h$r" route add default via "192.168.$n.1"
    ip -n "$P-r$r" route add default via "11.99.$n.1"
    ip netns exec "$P-r$r" sysctl -qw net.ipv4.ip_forward=1
    # Masquerading, and the chains miniupnpd fills with its forwarding rules.
    ip netns exec "$P-r$r" nft -f - <<NFT
table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; oifname "ext" masquerade; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
  done
  mkdir -p "$DIR"
  for uin in "$@"; do
    ZV_PASSWORD=pw "$SERVER" user add "$uin" --data "$DIR" --allow-root >/dev/null
  done
  ip netns exec "$P-wan" "$SERVER" --allow-root --data "$DIR" --listen 0.0.0.0:5190 \
    --proxy-listen 0.0.0.0:5191 >"$DIR/server.log" 2>&1 &
  echo $! >"$DIR/server.pid"
  await "$P-wan" -ltn ':5191 ' "$DIR/server.log"
  exit $?
  ;;
router)
  P=$2 DIR=$3 KIND=$4
  natpmp=no upnp=no
  [ "$KIND" = natpmp ] && natpmp=yes
  [ "$KIND" = upnp ] && upnp=yes
  cat >"$DIR/miniupnpd.conf" <<CONF
ext_ifname=ext
listening_ip=lan
http_port=0
enable_natpmp=$natpmp
enable_upnp=$upnp
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
allow 1024-65535 192.168.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  ip netns exec "$P-rA" /usr/sbin/miniupnpd -d -f "$DIR/miniupnpd.conf" \
    -P "$DIR/miniupnpd.self.pid" >"$DIR/miniupnpd.log" 2>&1 &
  echo $! >"$DIR/miniupnpd.pid"
  port=5351
  [ "$KIND" = upnp ] && port=1900
  await "$P-rA" -lun ":$port " "$DIR/miniupnpd.log"
  exit $?
  ;;
mappings)
  ip netns exec "$2-rA" nft list chain inet filter prerouting_miniupnpd
  ;;
down)
  P=$2 DIR=$3
  for f in server miniupnpd; do
    [ -f "$DIR/$f.pid" ] && kill "$(cat "$DIR/$f.pid")" 2>/dev/null
  done
  for n in wan rA hA rB hB hC; do ip netns del "$P-$n" 2>/dev/null; done
  exit 0
  ;;
esac
