// The welcome that the main window shows at the very first start, beside its usual controls:
// serve the videos folder at once, choose the folders, or not now.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

class TWelcomePanel : public QFrame
{
    Q_OBJECT
public:
    /// `videosFolder` is offered to be served; empty: only "Choose folders…" and "Not now".
    /// The panel lays out its own children within `width` pixels and takes the height it needs.
    TWelcomePanel(const QString &videosFolder, int width, QWidget *parent);

    /// The desktop's videos folder (XDG_VIDEOS_DIR of user-dirs.dirs, else ~/Videos) when it
    /// exists and is not the home folder itself (what user-dirs.dirs says for "none"); empty
    /// otherwise.
    [[nodiscard]] static QString VideosFolder();

    /// The folder the first button serves; empty when there is none.
    [[nodiscard]] const QString &Folder() const { return FFolder; }

    QLabel *lblWelcome;
    /// Null when no videos folder is offered.
    QPushButton *btnServe = nullptr;
    QPushButton *btnChoose;
    QPushButton *btnNotNow;

signals:
    void ServeClicked();
    void ChooseClicked();
    void NotNowClicked();

private:
    QString FFolder;
};
