// The small window that tells where the remote is: the server's addresses on the local network
// and a QR code of the first, so that a phone's camera opens the remote.
#pragma once

#include <QDialog>
#include <QImage>
#include <string>
#include <vector>

class QLabel;

class TRemoteAddressDlg : public QDialog
{
    Q_OBJECT
public:
    /// `addresses` as RemoteAddresses(port) gives them. None: the window gives the address
    /// that works on this computer, LoopbackRemoteAddress(port), says why phones cannot reach
    /// it, and shows no code.
    TRemoteAddressDlg(const std::vector<std::string> &addresses, int port,
                      QWidget *parent = nullptr);

    /// `text` as a QR code (error correction M), black modules of `scale` pixels on white with
    /// a quiet zone of four modules; a null image when the text does not fit in a code.
    [[nodiscard]] static QImage QrImage(const std::string &text, int scale);

    QLabel *lblAddresses;
    QLabel *imgCode;
};
