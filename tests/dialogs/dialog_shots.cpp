// Writes a picture of each configuration dialog, filled with sample settings, of the remote's
// address window, and of the main window at its first start, into a directory.
#include "config/u_Settings.h"
#include "forms/f_ConfigFiles.h"
#include "forms/f_ConfigPage.h"
#include "forms/f_KeyCommandEdit.h"
#include "forms/f_KeyCommands.h"
#include "forms/f_Main.h"
#include "forms/f_RemoteAddress.h"
#include "forms/u_DlgHotKey.h"
#include "forms/u_ServerControl.h"
#include "playback/u_Playback.h"
#include "support/TestPlayer.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{

// Shows the widget, lets pending events run so that it is laid out, then grabs and hides it again.
// The result is false when the picture could not be saved.
bool Shoot(QWidget &widget, const QString &file)
{
    widget.show();
    QApplication::processEvents();
    const bool ok = widget.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    widget.hide();
    return ok;
}

/// A server that is never started: the picture shows the window before any choice.
class TIdleServer : public IServerControl
{
public:
    void SetPort(int) override {}
    void Start() override {}
    void Stop() override {}
    [[nodiscard]] bool Active() const override { return false; }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const std::string ini = (std::filesystem::temp_directory_path() / "lumbrel-shots.ini").string();
    // A file left behind by an interrupted run must not influence the pictures, so it is removed
    // before the settings get its name as well as at the end.
    std::filesystem::remove(ini);
    TSettings settings(ini);
    for (auto [name, dir, descend] : {std::tuple{"Films", "/srv/media/films", true},
                                      std::tuple{"TV Shows", "/srv/media/shows/", true},
                                      std::tuple{"Anime", "/mnt/nas/anime", false}}) {
        // AddDir returns a reference to the new entry, which is filled in completely before the
        // next one is added.
        TVideoDirectory &d = settings.AddDir();
        d.Name = name;
        d.Dir = dir;
        d.Descend = descend;
    }

    bool ok = true;
    {
        TConfigFilesDlg dlg(settings, nullptr);
        // Selecting the second row, "TV Shows", fills the edit group, which is empty and disabled
        // without a selection.
        dlg.lvDirs->setCurrentItem(dlg.lvDirs->topLevelItem(1));
        // The &= does not short-circuit, so one failed picture does not stop the others; it just
        // turns the exit code into 1.
        ok &= Shoot(dlg, out + "/config_files.png");
    }
    {
        TConfigPageDlg dlg(settings, nullptr);
        ok &= Shoot(dlg, out + "/config_page.png");
    }
    {
        TKeyCommandsDlg dlg(settings, nullptr);
        ok &= Shoot(dlg, out + "/key_commands.png");
        // Declared after its parent dialog and so destroyed before it, which a child on the stack
        // needs: the parent would otherwise delete it.
        TKeyCommandEditDlg edit(&dlg);
        edit.setWindowTitle("Edit Command - Volume Up");
        edit.hkEdit->SetHotKey(0x79, 0);
        ok &= Shoot(edit, out + "/key_command_edit.png");
    }
    {
        TRemoteAddressDlg dlg({"http://192.168.1.20:8080/remote/"}, 8080, nullptr);
        ok &= Shoot(dlg, out + "/remote_address.png");
    }
    {
        // No INI file and a videos folder: the welcome below the controls.
        QTemporaryDir home(QDir::tempPath() + QStringLiteral("/h-XXXXXX"));
        QDir(home.path()).mkpath(QStringLiteral("ann/Videos"));
        // HOME and the file name of the settings instance are set before SettingsInstance is first
        // used. The changed environment stays for the rest of the process, and no other picture
        // follows this block.
        qputenv("HOME", (home.path() + "/ann").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/ann/.config").toLocal8Bit());
        TSettings::SetInstanceFileName((home.path() + "/lumbrel.ini").toStdString());
        TTestPlayer player;
        TPlaybackController playback(player, SettingsInstance,
                                     (home.path() + "/lbpl.wpl").toStdString());
        auto *video = new QWidget;
        video->setStyleSheet(QStringLiteral("background: black"));
        auto form = std::make_unique<TMainForm>(player, playback, video);
        form->SetServer(std::make_unique<TIdleServer>());
        ok &= Shoot(*form, out + "/first_start.png");
        // The window is destroyed explicitly so that it is gone before the settings instance is
        // released.
        form.reset();
        TSettings::ReleaseInstance();
    }
    std::filesystem::remove(ini);
    return ok ? 0 : 1;
}
