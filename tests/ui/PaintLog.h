#pragma once

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class QPaintEngine;

// A paint device that keeps what is painted on it instead of pixels: the
// solid fills with their areas, and each text with its colour and the fills
// painted before it. It answers what a text is read against, without the
// blur of anti-aliased pixels.
class PaintLog : public QPaintDevice
{
public:
    struct Fill
    {
        QRectF area;
        QColor colour;
    };
    struct Text
    {
        QString text;
        QPointF origin;   // on the baseline
        QColor colour;
        qsizetype fillsBefore = 0;
    };

    explicit PaintLog(const QSize& size);
    ~PaintLog() override;

    const QList<Text>& texts() const { return m_texts; }
    // The last fill painted under `text` before it; none on a bare device.
    std::optional<QColor> groundOf(const Text& text) const;

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    friend class Engine;

    QSize m_size;
    QList<Fill> m_fills;
    QList<Text> m_texts;
    std::unique_ptr<Engine> m_engine;
};
