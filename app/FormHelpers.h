#pragma once

// Small pieces several windows build alike.

#include <QString>
#include <span>

#include "app/AppRecords.h"
#include "protocol/CodeTables.h"

class QAbstractButton;
class QComboBox;
class QPlainTextEdit;

namespace zv::app {

// An editable list of a code table's names in table order, nothing chosen; typed text is used
// as it stands.
QComboBox* CodeTableList(std::span<const TCodeRow> Rows);

// Enter in Edit presses Button instead of breaking the line (a one-paragraph text).
void EnterPresses(QPlainTextEdit* Edit, QAbstractButton* Button);

// A field of a directory reply by name; empty when it has none.
QString InfoField(const TUserInfo& Info, TInfoField Field);

}  // namespace zv::app
