// The remote's address window; see f_RemoteAddress.h.
#include "forms/f_RemoteAddress.h"

#include "base/u_NetAddresses.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <memory>
#include <qrencode.h>

namespace
{

// Counted in modules, not pixels, so the margin grows with the scale.
constexpr int QuietZone = 4;
constexpr int CodeScale = 6;

} // namespace

// The addresses are read only here, so an open window keeps its text and code when the network
// changes; a new one must be built to show others.
TRemoteAddressDlg::TRemoteAddressDlg(const std::vector<std::string> &addresses, int port,
                                     QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Remote"));
    auto *layout = new QVBoxLayout(this);
    QString text;
    if (addresses.empty()) {
        text = tr("On this computer, open the remote at:") + "\n" +
               QString::fromStdString(LoopbackRemoteAddress(port)) + "\n\n" +
               tr("Phones cannot reach it: this computer has no network address but its own "
                  "loopback one (127.0.0.1). Connect it to the phone's network (cable or "
                  "Wi-Fi) and open this window again.");
    } else {
        text = tr("Open the remote on a phone in the same network:");
        for (const std::string &address : addresses)
            text += "\n" + QString::fromStdString(address);
    }
    lblAddresses = new QLabel(text, this);
    // Only the long explanation wraps, with a minimum width to keep it from becoming a narrow
    // column; listed addresses stay whole, one to a line.
    if (addresses.empty()) {
        lblAddresses->setWordWrap(true);
        lblAddresses->setMinimumWidth(320);
    }
    lblAddresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblAddresses);
    imgCode = new QLabel(this);
    imgCode->setAlignment(Qt::AlignCenter);
    if (!addresses.empty()) {
        // The code carries the first address alone, so the order of the list decides which one a
        // phone opens.
        const QImage code = QrImage(addresses.front(), CodeScale);
        imgCode->setPixmap(QPixmap::fromImage(code));
        imgCode->setAccessibleName(tr("QR code of %1").arg(QString::fromStdString(addresses[0])));
    }
    layout->addWidget(imgCode);
}

QImage TRemoteAddressDlg::QrImage(const std::string &text, int scale)
{
    // Version 0 lets the library pick the smallest symbol that holds the text, and the final 1
    // keeps upper and lower case apart. The deleter frees the code on every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return {};
    // The quiet zone counts on both sides: 25 modules at scale 6 give (25 + 8) * 6 = 198 pixels.
    const int size = (code->width + 2 * QuietZone) * scale;
    QImage image(size, size, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte is the module's colour; the others say what it is part of.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            // The image is already white, so only dark modules are painted, each as a square; at
            // scale 6, module (0, 0) covers pixels 24 to 29 both ways.
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel((x + QuietZone) * scale + dx, (y + QuietZone) * scale + dy,
                                   qRgb(0, 0, 0));
        }
    return image;
}
