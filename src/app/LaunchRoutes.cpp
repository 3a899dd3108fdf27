/*
 * Connects the single-instance listener and the browser sign-in step to the shell and the log:
 * handed-over URLs go to the browser session, and callback URLs found among this process's own
 * arguments are fed in once at the end.
 */
#include "app/LaunchRoutes.h"

#include "app/ApplicationShell.h"
#include "platform/BrowserWebAuthSession.h"
#include "platform/SingleInstance.h"
#include "store/Logger.h"

void routeLaunches(SingleInstance& launches, const QStringList& ownArguments, ApplicationShell& shell,
                   BrowserWebAuthSession& browser, Logger& logger)
{
    QObject::connect(&browser, &BrowserWebAuthSession::noted, &logger, &Logger::info);
    QObject::connect(&browser, &BrowserWebAuthSession::warned, &logger, &Logger::warning);
    QObject::connect(&launches, &SingleInstance::warned, &logger, &Logger::warning);
    if (!launches.isListening()) {
        logger.error(QStringLiteral("App: ") + launches.errorString());
        browser.setCallbackProblem(launches.errorString());
    }
    QObject::connect(&launches, &SingleInstance::activationRequested, &shell, &ApplicationShell::showMainWindow);
    QObject::connect(&launches, &SingleInstance::urlReceived, &browser, &BrowserWebAuthSession::receiveCallback);
    // Runs last, after the log connections, so anything the browser reports here reaches the log.
    for (const QUrl& url : SingleInstance::callbackUrls(ownArguments))
        browser.receiveCallback(url);
}
