// The web page settings dialog.
#include "forms/f_ConfigPage.h"

#include "config/const_General.h"
#include "config/u_Settings.h"
#include "forms/u_DlgCommon.h"
#include "forms/u_ErrorBox.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// A text box's line model: appending a text adds it and a line break; its lines are its text
// split at the line breaks, where the one empty line after the final break is no line.
// Qt's text boxes break lines at "\n" only, so CR LF and CR become "\n" on the way in.
std::string Appended(std::string_view text)
{
    // The result is never longer than the text plus its final break, because a CR is replaced one
    // for one and a CR LF pair shrinks to a single character; one reservation is therefore enough.
    std::string result;
    result.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
            continue;
        }
        result += '\n';
        // The LF of a CR LF pair is skipped, or the pair would give two breaks: "a\r\nb\rc"
        // becomes "a\nb\nc\n". The bounds test covers a CR that is the last character.
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    // The break is added even to an empty text, so an empty entry still takes up a line of its
    // own.
    result += '\n';
    return result;
}

// Joins the entries into one text for a box: {"a", "b"} gives "a\nb\n" and an empty list gives an
// empty box. An entry with a break inside it spreads over several lines.
QString MemoText(const std::vector<std::string> &entries)
{
    std::string text;
    for (const std::string &entry : entries)
        text += Appended(entry);
    return QString::fromStdString(text);
}

std::vector<std::string> MemoLines(const QPlainTextEdit &memo)
{
    // The raw text keeps every character as typed (toPlainText would turn non-breaking spaces
    // into spaces); blocks are separated by U+2029.
    QString text = memo.document()->toRawText();
    // Without this the separators would pass into the UTF-8 text as ordinary characters, and no
    // line breaks would be left to split at.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return const_General::SplitLines(text.toStdString());
}

} // namespace

TConfigPageDlg::TConfigPageDlg(TSettings &settings, QWidget *parent)
    : QDialog(parent), FSettings(settings)
{
    SetupDialogWindow(*this, QStringLiteral("Configure Web Page Settings"), 566, 385);

    Label1 = NewLabel(this, QStringLiteral("Body Background Color:"), 8, 8);
    cmbBodyColor = new QComboBox(this);
    cmbBodyColor->setObjectName(QStringLiteral("cmbBodyColor"));
    cmbBodyColor->setGeometry(128, 8, 145, 21);
    // The move replaces only the left edge and keeps the size set above. It is worked out from
    // Label1, so the label has to exist first.
    cmbBodyColor->move(FieldLeft({Label1}, 128), 8);
    // This must precede setCompleter: an editable box creates the line edit that holds the
    // completer, and gives it a default one.
    cmbBodyColor->setEditable(true);
    // Whatever the box shows is the value: no completion, and Enter adds no list item.
    cmbBodyColor->setCompleter(nullptr);
    cmbBodyColor->setInsertPolicy(QComboBox::NoInsert);
    // These are only suggestions. Adding them to an empty box selects the first, which
    // LoadPageSettings then overwrites with the stored colour.
    cmbBodyColor->addItems({QStringLiteral("black"), QStringLiteral("white"),
                            QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("red"),
                            QStringLiteral("gray"), QStringLiteral("silver")});

    Label2 = NewLabel(this, QStringLiteral("CSS:"), 8, 32);
    memCSS = new QPlainTextEdit(this);
    memCSS->setObjectName(QStringLiteral("memCSS"));
    memCSS->setGeometry(8, 48, 373, 293);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    memCSS->setFont(mono);
    memCSS->setLineWrapMode(QPlainTextEdit::NoWrap);
    memCSS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memCSS->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memCSS->setTabChangesFocus(true);
    // Measured with the font after its pixel size is set, so that a tab spans eight characters:
    // with a 7 pixel space, 56 pixels.
    memCSS->setTabStopDistance(8 * QFontMetricsF(mono).horizontalAdvance(QLatin1Char(' ')));

    Label3 = NewLabel(this, QStringLiteral("File Types:"), 392, 32);
    memFileTypes = new QPlainTextEdit(this);
    memFileTypes->setObjectName(QStringLiteral("memFileTypes"));
    memFileTypes->setGeometry(392, 48, 165, 293);
    memFileTypes->setLineWrapMode(QPlainTextEdit::NoWrap);
    memFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memFileTypes->setTabChangesFocus(true);

    btnReset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    btnReset->setGeometry(8, 352, 129, 25);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(392, 352, 77, 25);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(480, 352, 77, 25);

    setTabOrder(cmbBodyColor, memCSS);
    setTabOrder(memCSS, memFileTypes);
    setTabOrder(memFileTypes, btnReset);
    setTabOrder(btnReset, btnOK);
    setTabOrder(btnOK, btnCancel);

    connect(btnReset, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { btnResetClick(); }); });
    connect(btnOK, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Comes last because it writes into the controls created above.
    FormCreate();
}

int TConfigPageDlg::Execute(TSettings &settings, QWidget *parent)
{
    TConfigPageDlg dialog(settings, parent);
    return dialog.exec();
}

void TConfigPageDlg::FormCreate()
{
    LoadPageSettings();
}

void TConfigPageDlg::LoadPageSettings()
{
    cmbBodyColor->setEditText(QString::fromStdString(FSettings.BodyColor));
    memCSS->setPlainText(MemoText(FSettings.CSS));
    memFileTypes->setPlainText(MemoText(FSettings.FileTypes));
}

// Replaces all three settings with what the controls hold, whether or not they were edited.
void TConfigPageDlg::StorePageSettings()
{
    FSettings.BodyColor = cmbBodyColor->currentText().toStdString();
    FSettings.CSS = MemoLines(*memCSS);
    FSettings.FileTypes = MemoLines(*memFileTypes);
}

void TConfigPageDlg::btnResetClick()
{
    cmbBodyColor->setEditText(QString::fromLatin1(const_General::DefaultBodyColor));
    // Each part ends with its own break, so the second part of the style sheet starts on a new
    // line.
    memCSS->setPlainText(QString::fromStdString(Appended(const_General::DefaultCSS1) +
                                                Appended(const_General::DefaultCSS2)));
    memFileTypes->setPlainText(QString::fromStdString(Appended(const_General::DefaultFileTypes)));
}

void TConfigPageDlg::btnOKClick()
{
    // Stored before accept, so that the caller finds the new values once exec returns; if storing
    // throws, accept is not reached.
    StorePageSettings();
    accept();
}
