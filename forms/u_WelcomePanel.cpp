// The first start's welcome; see u_WelcomePanel.h.
#include "forms/u_WelcomePanel.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>

namespace
{

constexpr int Margin = 6;
constexpr int Gap = 6;
constexpr int ButtonHeight = 25;
/// Two lines of text: the folder, then what serving it does.
constexpr int ServeHeight = 38;

} // namespace

// The result is an absolute, cleaned path, or empty when there is nothing fit to offer; the
// constructor takes an empty folder as "no serve button".
QString TWelcomePanel::VideosFolder()
{
    // Qt reads user-dirs.dirs as xdg-user-dir does, and falls back to ~/Videos.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (folder.isEmpty())
        return {};
    const QFileInfo info(folder);
    // Comparing QDir objects instead of strings lets a differently spelt home folder, such as one
    // with a final "/", still count as home.
    if (!info.isDir() || QDir(info.absoluteFilePath()) == QDir::home())
        return {};
    return QDir::cleanPath(info.absoluteFilePath());
}

// Children are placed by hand from top to bottom: `y` is the top of the next one and grows by each
// height plus a gap, so the panel's height is known only at the end.
TWelcomePanel::TWelcomePanel(const QString &videosFolder, int width, QWidget *parent)
    : QFrame(parent), FFolder(videosFolder)
{
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setAccessibleName(tr("Welcome"));
    const int inner = width - 2 * Margin;
    int y = Margin;

    lblWelcome = new QLabel(tr("Welcome to Lumbrel. Nothing is served yet."), this);
    lblWelcome->setWordWrap(true);
    // Wrapping is already on, so this is the height of the text broken to the inner width; a
    // longer translation pushes the buttons down.
    const int labelHeight = lblWelcome->heightForWidth(inner);
    lblWelcome->setGeometry(Margin, y, inner, labelHeight);
    y += labelHeight + Gap;

    // Without a folder btnServe stays null and `y` does not move, so the lower buttons take its
    // place.
    if (!FFolder.isEmpty()) {
        const QString sentence = tr("Serve %1 to browsers on this network").arg(FFolder);
        btnServe = new QPushButton(this);
        // A long path is shortened in the middle on the button; the whole one is in its tip.
        const QFontMetrics metrics(btnServe->font());
        const QString verb = tr("Serve");
        // The room for the path is what the verb and 12 pixels leave. The verb is measured without
        // its mnemonic "&", which takes no width, and the path is shortened before its own "&" are
        // doubled, so that no pair is counted twice or cut apart.
        QString shown = metrics.elidedText(FFolder, Qt::ElideMiddle,
                                           inner - 12 - metrics.horizontalAdvance(verb + " "));
        // The folder's own "&" is no mnemonic.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        btnServe->setText(tr("Se&rve") + " " + shown + "\n" + tr("to browsers on this network"));
        btnServe->setAccessibleName(sentence);
        btnServe->setToolTip(sentence);
        btnServe->setGeometry(Margin, y, inner, ServeHeight);
        y += ServeHeight + Gap;
        connect(btnServe, &QPushButton::clicked, this, &TWelcomePanel::ServeClicked);
    }

    // The right button is placed from the right edge, so an odd pixel widens the gap: for a width
    // of 301, inner is 289, half is 141 and the gap becomes 7.
    const int half = (inner - Gap) / 2;
    btnChoose = new QPushButton(tr("C&hoose folders…"), this);
    btnChoose->setAccessibleName(tr("Choose folders…"));
    btnChoose->setGeometry(Margin, y, half, ButtonHeight);
    btnNotNow = new QPushButton(tr("&Not now"), this);
    btnNotNow->setAccessibleName(tr("Not now"));
    btnNotNow->setGeometry(width - Margin - half, y, half, ButtonHeight);
    y += ButtonHeight + Margin;
    connect(btnChoose, &QPushButton::clicked, this, &TWelcomePanel::ChooseClicked);
    connect(btnNotNow, &QPushButton::clicked, this, &TWelcomePanel::NotNowClicked);

    // `y` now includes the bottom margin: the label's height plus 43, or plus 87 with the serve
    // button.
    resize(width, y);
}
