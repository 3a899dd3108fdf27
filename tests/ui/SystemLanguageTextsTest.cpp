// The few fixed texts that Qt's own look-up finds in the application's
// default table: the debug console's labels and count, the shortcut
// recorder's prompt and the service test's waiting message follow the
// system's language, whichever interface language is chosen.
#include <QLabel>
#include <QPushButton>

#include "ViewFixture.h"
#include "ui/DebugConsoleView.h"
#include "ui/PlainLabel.h"
#include "ui/ServiceTestSection.h"
#include "ui/ShortcutRecorderView.h"

using namespace sessiontest;

class SystemLanguageTextsTest : public ViewFixture
{
};

TEST_F(SystemLanguageTextsTest, FollowTheSystemLanguageNotTheInterfaces)
{
    struct Case
    {
        const char* systemLocale;
        const char* interfaceLanguage;
        QString copyAll;
        QString clear;
        QString twoEntries;
        QString recording;
        QString testing;
    };
    const Case chinese{"zh_CN", LocaleManager::kEnglish, u"全部复制"_qs, u"清空"_qs, u"2 条日志"_qs,
                       u"请按快捷键…"_qs, u"正在测试…"_qs};
    const Case english{"en_US", LocaleManager::kSimplifiedChinese, "Copy All", "Clear", "2 entries",
                       "Press shortcut...", "Testing..."};
    Case traditional = chinese;   // every Chinese system reads the one Chinese table
    traditional.systemLocale = "zh_TW";
    Case french = english;        // a system language without a table reads the texts as written
    french.systemLocale = "fr_FR";

    buildReady();
    const QDateTime now = QDateTime::currentDateTime();
    session->logger().setEntries({{QUuid::createUuid(), now, LogLevel::info, "one"},
                                  {QUuid::createUuid(), now, LogLevel::info, "two"}});
    for (const Case& c : {chinese, english, traditional, french}) {
        SCOPED_TRACE(c.systemLocale);
        const LocaleManager system(prefs, c.systemLocale);
        locale.setLanguage(c.interfaceLanguage);

        DebugConsoleView console(session->logger());
        EXPECT_EQ(console.findChild<QPushButton*>("copyAllButton")->text(), c.copyAll);
        EXPECT_EQ(console.findChild<QPushButton*>("clearButton")->text(), c.clear);
        EXPECT_EQ(console.findChild<QLabel*>("entryCount")->text(), c.twoEntries);

        ShortcutRecorderView recorder(prefs);
        QTest::mouseClick(&recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder.isRecording());
        EXPECT_EQ(recorder.findChild<PlainLabel*>("shortcutRecorderText")->fullText(), c.recording);

        ServiceTestSection section(*session);
        section.findChild<QPushButton*>("serviceTestButton")->click();
        ASSERT_TRUE(section.tester().isRunning());
        const auto rows = section.findChildren<PlainLabel*>("serviceTestMessage");
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows.first()->fullText(), c.testing) << "the first probe is still waiting";
    }
}
