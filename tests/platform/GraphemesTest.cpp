#include <gtest/gtest.h>

#include "platform/Graphemes.h"

TEST(Graphemes, CountsAndCutsWhatAReaderSeesAsOneCharacter)
{
    // e + combining accent, a flag (two code points), a waving hand with a skin tone.
    const QString text = QString("cafe\u0301 ") + "🇩🇪" + "👋🏽" + "!";
    EXPECT_EQ(Graphemes::count(text), 8);
    EXPECT_EQ(Graphemes::count(""), 0);
    EXPECT_EQ(Graphemes::left(text, 4), "cafe\u0301");
    EXPECT_EQ(Graphemes::left(text, 6), QString("cafe\u0301 ") + "🇩🇪");
    EXPECT_EQ(Graphemes::left(text, 7), QString("cafe\u0301 ") + "🇩🇪" + "👋🏽");
    EXPECT_EQ(Graphemes::left(text, 100), text);
    EXPECT_EQ(Graphemes::left(text, 0), "");
}

// A long text is cut where the whole of it would be, however long its
// characters are, and never inside one.
TEST(Graphemes, CutsALongTextWhereTheWholeTextWouldBeCut)
{
    const QString family = "👨\u200d👩\u200d👧\u200d👦";   // one character of 11 UTF-16 units
    const QString accented = "e" + QString(3000, QChar(0x0301));   // one character of 3001 units
    const struct
    {
        const char* name;
        QString text;
        QString first300;
    } cases[] = {
        {"plain letters", QString(10'000, 'a'), QString(300, 'a')},
        {"long characters throughout", family.repeated(400), family.repeated(300)},
        {"the last kept character runs far on", QString(299, 'a') + accented + "bcd",
         QString(299, 'a') + accented},
        {"a long character just after the cut", QString(300, 'a') + accented, QString(300, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Graphemes::left(c.text, 300), c.first300);
    }
}
