#include "platform/Graphemes.h"

#include <QTextBoundaryFinder>
#include <optional>

int Graphemes::count(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

namespace {

// Where the `n`th boundary of `text` lies, or none when it has fewer; within
// `text` alone, whose end counts as a boundary.
std::optional<qsizetype> nthBoundary(QStringView text, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        end = finder.toNextBoundary();
        if (end < 0)
            return std::nullopt;
    }
    return end;
}

}  // namespace

QString Graphemes::left(const QString& text, int n)
{
    // A short text is cut as it is. A long one (a service's error page, say)
    // is first searched in a stretch that `n` characters seldom outgrow: the
    // finder reads all it is given, and a boundary before the stretch's end
    // depends on nothing after it.
    const qsizetype stretch = qsizetype(n) * 8 + 16;
    if (text.size() > stretch) {
        const std::optional<qsizetype> end = nthBoundary(QStringView(text).left(stretch), n);
        if (end && *end < stretch)
            return text.left(*end);
    }
    return text.left(nthBoundary(text, n).value_or(text.size()));
}
