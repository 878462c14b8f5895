// The port field: a spin field whose typed text counts as it is until the field loses the focus.
#pragma once

#include <QSpinBox>

class TPortEdit : public QSpinBox
{
    Q_OBJECT
public:
    /// Range 1 to 32767, value 80, arrow step 1.
    explicit TPortEdit(QWidget *parent = nullptr);

    /// The integer that the text spells, also outside the range; 1 (the minimum) for a text that
    /// is not an integer (empty, a lone sign).
    [[nodiscard]] int TypedValue() const;
    /// Replaces a typed value outside the range with the nearer bound now, as losing the focus
    /// does.
    void Correct();

signals:
    /// Every change of the text: each keystroke, each arrow step, each correction, each
    /// setValue that changes it.
    void PortChanged();

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void CheckText();

    QString FLastText;
};
