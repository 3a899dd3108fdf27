/*
 * Records what is painted as data instead of pixels. A custom paint engine follows the brush, pen
 * and transform through state updates and turns each rect, path or polygon into a device-space
 * bounding box. That box is logged as a fill only when the brush is solid and fully opaque. Each
 * text item is logged with its mapped origin, the pen colour and the number of fills logged so
 * far. groundOf later searches only those earlier fills.
 */
#include "PaintLog.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <QTransform>

class PaintLog::Engine : public QPaintEngine
{
public:
    // Claiming every feature keeps QPainter from emulating primitives itself, so each drawing call
    // reaches this engine.
    explicit Engine(PaintLog& log) : QPaintEngine(QPaintEngine::AllFeatures), m_log(log) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only the dirty parts are copied; the others keep their earlier values.
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & DirtyBrush)
            m_brush = state.brush();
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }

    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            fill(m_transform.mapRect(rects[i]));
    }
    void drawRects(const QRect* rects, int count) override
    {
        for (int i = 0; i < count; ++i)
            fill(m_transform.mapRect(QRectF(rects[i])));
    }
    void drawPath(const QPainterPath& path) override { fill(m_transform.map(path).boundingRect()); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        fill(m_transform.map(QPolygonF(QList<QPointF>(points, points + count))).boundingRect());
    }
    // Pixmaps leave no record, neither fill nor text.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        // Storing the fill count here limits groundOf to fills painted before this text.
        m_log.m_texts << Text{item.text(), m_transform.map(origin), m_pen.color(), m_log.m_fills.size()};
    }

private:
    void fill(const QRectF& area)
    {
        // A gradient, a pattern or any alpha below 255 leaves no fill.
        if (m_brush.style() == Qt::SolidPattern && m_brush.color().alpha() == 255)
            m_log.m_fills << Fill{area, m_brush.color()};
    }

    PaintLog& m_log;
    QBrush m_brush;
    QPen m_pen;
    QTransform m_transform;
};

PaintLog::PaintLog(const QSize& size) : m_size(size), m_engine(std::make_unique<Engine>(*this)) {}

PaintLog::~PaintLog() = default;

std::optional<QColor> PaintLog::groundOf(const Text& text) const
{
    // Walks backwards so the latest covering fill wins; with fillsBefore 3 it checks fills 2, 1,
    // then 0.
    for (qsizetype i = text.fillsBefore - 1; i >= 0; --i) {
        if (m_fills[i].area.contains(text.origin))
            return m_fills[i].colour;
    }
    return std::nullopt;
}

QPaintEngine* PaintLog::paintEngine() const
{
    return m_engine.get();
}

int PaintLog::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return m_size.width();
    case PdmHeight: return m_size.height();
    // Millimetres at 96 dpi, 25.4/96 = 254/960, with integer division: 960 px gives 254 mm.
    case PdmWidthMM: return m_size.width() * 254 / 960;
    case PdmHeightMM: return m_size.height() * 254 / 960;
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    }
    return 0;
}
