// The port field.
#include "forms/u_PortEdit.h"

#include <QLineEdit>

namespace
{

/// At most this many digits: any such number fits an int.
constexpr int MaxDigits = 9;

int ReadInteger(const QString &text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

} // namespace

TPortEdit::TPortEdit(QWidget *parent) : QSpinBox(parent)
{
    setRange(1, 32767);
    setSingleStep(1);
    setValue(80);
    FLastText = lineEdit()->text();
    // Typing changes the line edit; steps and corrections change the value with the line edit's
    // signals blocked. Between the two, every change of the text is seen.
    connect(lineEdit(), &QLineEdit::textChanged, this, &TPortEdit::CheckText);
    connect(this, &QSpinBox::textChanged, this, &TPortEdit::CheckText);
    connect(this, &QAbstractSpinBox::editingFinished, this, &TPortEdit::CheckText);
}

int TPortEdit::TypedValue() const
{
    return ReadInteger(lineEdit()->text(), minimum());
}

void TPortEdit::Correct()
{
    interpretText();
    const QString bounded = textFromValue(value());
    if (lineEdit()->text() != bounded)
        lineEdit()->setText(bounded);
    CheckText();
}

QValidator::State TPortEdit::validate(QString &text, int &) const
{
    // A sign and up to MaxDigits digits; anything else is refused as it is typed. Every
    // accepted text has a value (out-of-range ones are bounded by the spin box itself), so a
    // text outside the range stays as typed until the focus leaves.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype digits = text.size() - i;
    if (digits > MaxDigits)
        return QValidator::Invalid;
    for (; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

int TPortEdit::valueFromText(const QString &text) const
{
    return ReadInteger(text, minimum());
}

QString TPortEdit::textFromValue(int value) const
{
    return QString::number(value);
}

void TPortEdit::focusOutEvent(QFocusEvent *event)
{
    QSpinBox::focusOutEvent(event);
    Correct();
}

void TPortEdit::CheckText()
{
    const QString text = lineEdit()->text();
    if (text == FLastText)
        return;
    FLastText = text;
    emit PortChanged();
}
