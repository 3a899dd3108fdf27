/*
 * Tests how TextInjector's captureTarget() records the frontmost application and describes that
 * application's focused field in the log, and how getCurrentTarget() chooses its answer. Each test
 * sets up the fixture's fake window list and fake accessibility field, calls captureTarget(), and
 * then inspects the captured log lines. contextLines() reduces those lines to the field
 * description, so a test can compare the exact sequence of role and length lines. The log may
 * carry the role and character counts of another program's field, but never its text.
 */
#include <gmock/gmock.h>

#include "session/TextInjectorFixture.h"

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The context lines captureTarget() writes (all at debug level).
QStringList contextLines(const QStringList& lines)
{
    QStringList context;
    for (const QString& line : lines) {
        if (line.contains("TextInjector context:")) {
            EXPECT_TRUE(line.startsWith("DEBUG ")) << line.toStdString();
            // The "DEBUG " prefix is cut off so that expectations can be written without a level.
            // A marker line at any other level fails the EXPECT above but is still returned.
            context << line.mid(QStringLiteral("DEBUG ").size());
        }
    }
    return context;
}

}

TEST_F(TextInjectorFixture, CaptureRemembersTheFrontmostApplicationAndLogsItsField)
{
    auto field = accessibility->focusField(editor.pid);
    field->value = "Dear Sir";
    // In "Dear Sir" the characters at positions 5 up to 8 are "Sir", which is why the log gives
    // value(8 chars) and selectedText(3 chars).
    field->selectionStart = 5;
    field->selectionEnd = 8;
    windows->frontmost = editor;

    injector->captureTarget();

    // This is an ASSERT because the next line dereferences targetApp().
    ASSERT_TRUE(injector->targetApp());
    EXPECT_EQ(injector->targetApp()->pid, editor.pid);
    const QStringList lines = logLines();
    EXPECT_THAT(lines, Contains("INFO TextInjector: captured target app: Editor"));
    // ElementsAre requires exactly these three context lines in this order, with no line for any
    // other attribute.
    EXPECT_THAT(contextLines(lines), ElementsAre("TextInjector context: role=text",
                                                 "TextInjector context: value(8 chars)",
                                                 "TextInjector context: selectedText(3 chars)"));
}

// The focused field is another program's: a terminal's is its whole buffer,
// with whatever tokens and passwords are on screen. The log (kept for days,
// and echoed to the console) gets the lengths, never the text.
TEST_F(TextInjectorFixture, ContextLinesGiveLengthsAndNeverTheFieldsText)
{
    const QString secret = "export API_TOKEN=sk-live-7Qe9";
    const QString terminal = "$ " + secret + "\n" + QString(300, 'x') + QString::fromUtf8("👍🏽");
    // The counts are in user-perceived characters. The terminal case is 2 for "$ ", 29 for the
    // token line, 1 for the newline, 300 'x' and 1 for the toned thumb emoji, which makes 333
    // (UTF-16 would give 336). The selection from 2 to 31 covers the token line exactly.
    const struct {
        const char* name;
        std::optional<QString> value;
        int selectionStart;
        int selectionEnd;
        QStringList expected;
    } cases[] = {
        {"a terminal's buffer, its token selected", terminal, 2, 2 + int(secret.size()),
         {"TextInjector context: role=text", "TextInjector context: value(333 chars)",
          "TextInjector context: selectedText(29 chars)"}},
        {"the token alone, nothing selected", secret, 4, 4,
         {"TextInjector context: role=text", "TextInjector context: value(29 chars)",
          "TextInjector context: selectedText(0 chars)"}},
        {"a value that cannot be read", std::nullopt, 0, 0,
         {"TextInjector context: role=text", "TextInjector context: value not readable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the entries gives each case only its own lines. Without this, contextLines()
        // would also return the lines of earlier cases.
        logger.setEntries({});
        // The role is never set, and the expectations give the fake's default as "text".
        auto field = accessibility->focusField(editor.pid);
        field->value = c.value;
        field->selectionStart = c.selectionStart;
        field->selectionEnd = c.selectionEnd;
        windows->frontmost = editor;

        injector->captureTarget();

        const QStringList lines = logLines();
        EXPECT_EQ(contextLines(lines), c.expected);
        // The whole log is searched, not only the context lines, so a leak at any level or in any
        // message fails the case.
        EXPECT_FALSE(lines.join('\n').contains("sk-live")) << lines.join('\n').toStdString();
    }
}

TEST_F(TextInjectorFixture, PasswordFieldIsNeverReadNorLogged)
{
    auto field = accessibility->focusField(editor.pid);
    // Both the role and the password flag are set. The role is still logged, and the flag alone
    // keeps the value unread.
    field->role = "password text";
    field->password = true;
    field->value = "hunter2-secret";
    windows->frontmost = editor;

    injector->captureTarget();
    // Injecting after the capture also checks that the insertion path never reads the field: the
    // single paste shows that the text went by ⌘V.
    ASSERT_TRUE(injector->inject("more"));

    // The fake's read counters show that neither captureTarget() nor inject() asked for the value
    // or the selection.
    EXPECT_EQ(field->valueReads, 0);
    EXPECT_EQ(field->selectionReads, 0);
    EXPECT_THAT(contextLines(logLines()),
                ElementsAre("TextInjector context: role=password text",
                            "TextInjector context: password field, value not read"));
    EXPECT_FALSE(logMessages().join('\n').contains("hunter2"));
    EXPECT_EQ(keys->pastes(), 1);
}

TEST_F(TextInjectorFixture, CaptureWithNothingInFrontRemembersNothing)
{
    // The fixture leaves nothing frontmost, so no application and no focused field are found.
    injector->captureTarget();

    EXPECT_FALSE(injector->targetApp());
    EXPECT_THAT(logMessages(), ElementsAre("TextInjector: captured target app: nil",
                                           "TextInjector context: no focused element"));
}

TEST_F(TextInjectorFixture, CaptureSkipsThisProcessAndNeverAsksItsOwnAccessibility)
{
    // Our own window in front (the main window was clicked): asking our own
    // accessibility tree from the main thread would wait on ourselves.
    windows->frontmost = DesktopApplication{"Talvex", QCoreApplication::applicationPid(), 0x800001};
    // The process's own field is given a value so that any query of it would find something to
    // report.
    accessibility->focusField(QCoreApplication::applicationPid())->value = "own field";

    injector->captureTarget();

    EXPECT_FALSE(injector->targetApp());
    // An empty askedPids shows that the accessibility fake was never queried, not even for the
    // process's own pid.
    EXPECT_THAT(accessibility->askedPids, IsEmpty());
    EXPECT_THAT(logMessages(), ElementsAre("TextInjector: captured target app: nil",
                                           "TextInjector context: no focused element"));
}

TEST_F(TextInjectorFixture, CurrentTargetIsTheTargetOrElseTheFrontmostApplication)
{
    // While a target is captured, getCurrentTarget() reports that target and its window title,
    // even after the browser has come to the front.
    windows->titles[editor.windowId] = QString::fromUtf8("Brief – Entwurf.odt");
    windows->frontmost = editor;
    injector->captureTarget();
    windows->frontmost = browser;

    EXPECT_EQ(injector->getCurrentTarget(),
              (InjectionTarget{"Editor", QString::fromUtf8("Brief – Entwurf.odt")}));

    injector->clearTargetApp();
    // Once the target is cleared, the answer falls back to the frontmost application, here the
    // browser.
    EXPECT_EQ(injector->getCurrentTarget(), (InjectionTarget{"Browser", ""}))
        << "a window without title gives an empty detail";

    // An application with an empty name is reported as "Unknown".
    windows->frontmost = DesktopApplication{"", 99, 0x990001};
    EXPECT_EQ(injector->getCurrentTarget(), (InjectionTarget{"Unknown", ""}));

    // With no target and nothing frontmost, there is no current target at all.
    windows->frontmost.reset();
    EXPECT_EQ(injector->getCurrentTarget(), std::nullopt);
}
