#pragma once
// The camera preview: the streaming engine's frame sink, drawing into a label.
// The engine calls the three sink operations on its compositor thread; the
// frames reach the GUI thread through a lock-free ring, and each stored frame
// queues one display step (never more than one waiting), so an idle preview
// costs the GUI thread nothing. While a frame fills the label, the label paints
// opaquely: what lies under it is not drawn again for each frame.
//
// The owner detaches the preview from the engine (SetPreviewFilter /
// SetSourceFilter, through the streaming manager) before destroying it.
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <atomic>

#include "platform/merrow/StreamSDK.h"
#include "src/GUI/src/preview/FrameRing.h"

class QLabel;

namespace HoskUI
{

class FilterInterface : public QWidget, public nsStreamSDK::SourceFilterInterface
{
    Q_OBJECT

public:
    FilterInterface(QLabel* label, bool useLabelSize);
    ~FilterInterface() override;

    // Engine thread.
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override;
    bool CanAcceptFrame() override;
    void GetPreferredSize(int* width, int* height) override;

    // For tests: display steps run and frames shown since construction.
    int DisplaySteps() const { return m_displaySteps; }
    int FramesShown() const { return m_framesShown; }
    const CFrameRing& Ring() const { return m_ring; }

signals:
    void cameraReceivedFistFrame();

public slots:
    void stopCapturing();
    void updateUi();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void __RememberLabelSize();

    QPointer<QLabel> m_label;  // not owned
    QPixmap m_pixmap;
    CFrameRing m_ring;
    bool m_useLabelSize;
    // The label's size as last seen on the GUI thread, for the engine's thread.
    std::atomic<int> m_preferredWidth{0};
    std::atomic<int> m_preferredHeight{0};
    int m_displaySteps = 0;
    int m_framesShown = 0;
};

}  // namespace HoskUI
