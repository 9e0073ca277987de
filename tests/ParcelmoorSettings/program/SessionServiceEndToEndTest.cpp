#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

#include "AgentSettingsWindow.h"
#include "core/AccountState.h"
#include "core/SessionIssuer.h"
#include "platform/SharedNames.h"
#include "support/AgentProcess.h"
#include "support/FakeService.h"
#include "support/PrivateDesktopSession.h"
#include "support/TestSupport.h"

namespace pm::settings {
namespace {

using namespace std::chrono_literals;

const QString kNewUser = QStringLiteral("newuser@example.test");

// The settings window as the agent opens it at each of its starts, launched at once.
struct SettingsWindow : AgentSettingsWindow {
  SettingsWindow(const test::PrivateDesktopSession& session, const test::AgentProcess& agent, const QUrl& service,
                 const QString& name)
      : AgentSettingsWindow(session, agent, service, name) {
    launch();
  }

  QLabel& label(const char* name) const {
    auto* found = find<QLabel>(name);
    if (!found) throw std::runtime_error(std::string("no label ") + name);
    return *found;
  }
  QString status() const { return label("account.status").accessibleName(); }
};

// The agent's own published account, as the suite holds it now.
AccountState published(const test::AgentProcess& agent) {
  return AccountState::fromJson(agent.preference(QString::fromLatin1(names::key::kAccountState)).toByteArray())
      .value_or(AccountState::signedOut());
}

// A user signs in through one address of the service (the development service scripts/run starts), then
// the same agent and settings window start against another (the built-in address a package uses): the
// session stays with the service that issued it. Back at the first address, it is signed in again; with
// that address silent, the page says that the session could not be checked there.
TEST(SessionServiceEndToEnd, ASessionGoesOnlyToTheServiceThatIssuedItAndIsSignedOutElsewhere) {
  test::TempRoot root;
  // The agent opens the sign-in page with xdg-open: a stand-in first on the PATH it inherits opens nothing.
  const QString bin = root.file(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(bin));
  QFile opener(bin + QLatin1String("/xdg-open"));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly) && opener.write("#!/bin/sh\nexit 0\n") > 0);
  opener.close();
  ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin) + ':' + path);
  const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

  auto first = std::make_unique<test::FakeService>();
  test::FakeService second;
  for (test::FakeService* service : {first.get(), &second}) {
    service->setApproval(test::FakeService::Approval::approved, kNewUser, true);
    service->setCodeTiming(900, 1);
  }
  const QUrl firstUrl = first->baseUrl();
  const QString firstIdentity = serviceIdentity(firstUrl);
  test::PrivateDesktopSession session(root.file(QStringLiteral("session")));
  test::AgentProcess agent(root.file(QStringLiteral("agent")), firstUrl, &session);
  const auto startAgent = [&](const QUrl& service) {
    agent.useService(service);
    agent.start();
    ASSERT_TRUE(agent.waitUntilServing(30s)) << agent.log().toStdString();
  };

  // Signed in on the Account page, through the first address.
  QString token;
  {
    ASSERT_NO_FATAL_FAILURE(startAgent(firstUrl));
    SettingsWindow settings(session, agent, firstUrl, QStringLiteral("first"));
    ASSERT_TRUE(test::runUntil([&] { return settings.shows("account.signIn"); }));
    settings.click("account.signIn");
    ASSERT_TRUE(test::runUntil([&] { return settings.status() == kNewUser; }, 60s))
        << settings.status().toStdString() << "\n" << agent.log().toStdString();
    token = first->lastIssuedToken();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(published(agent), AccountState::signedIn(kNewUser, true, firstIdentity));
    agent.stop();
  }

  // The same agent against the second address: signed out there, in both programs, and its session kept.
  {
    ASSERT_NO_FATAL_FAILURE(startAgent(second.baseUrl()));
    SettingsWindow settings(session, agent, second.baseUrl(), QStringLiteral("second"));
    ASSERT_TRUE(test::runUntil([&] { return settings.shows("account.sessionNote"); }, 60s))
        << settings.status().toStdString() << "\n" << agent.log().toStdString();
    EXPECT_EQ(settings.status(), QStringLiteral("Not signed in"));
    EXPECT_TRUE(settings.shows("account.signIn"));
    EXPECT_FALSE(settings.shows("account.signOut"));
    EXPECT_EQ(settings.label("account.sessionNote").text(),
              QStringLiteral("Your session with Parcelmoor at %1 is kept for that address. Signing in here "
                             "replaces it.")
                  .arg(firstUrl.toDisplayString()));
    EXPECT_EQ(published(agent), AccountState::signedOut(firstIdentity));
    SettingsWindow::screenshot(settings.window, QStringLiteral("session-service-end-to-end-elsewhere"));
    agent.stop();
    for (const test::FakeService::Request& request : second.requests())
      EXPECT_EQ(request.bearerToken(), std::nullopt) << request.method.constData() << " " << request.target.toStdString();
  }

  // Back at the first address: signed in with the same session.
  {
    first->clearLog();
    ASSERT_NO_FATAL_FAILURE(startAgent(firstUrl));
    SettingsWindow settings(session, agent, firstUrl, QStringLiteral("again"));
    ASSERT_TRUE(test::runUntil([&] { return settings.status() == kNewUser; }, 60s))
        << settings.status().toStdString() << "\n" << agent.log().toStdString();
    EXPECT_FALSE(settings.shows("account.sessionNote"));
    ASSERT_TRUE(test::runUntil([&] { return first->count("GET", QStringLiteral("auth/get-session")) > 0; }));
    EXPECT_EQ(first->requests("GET", QStringLiteral("auth/get-session")).first().bearerToken(), token);
    EXPECT_EQ(session.loadSecret(QStringLiteral("com.wrenfold.Parcelmoor"), QStringLiteral("session-token")),
              token.toUtf8());
    agent.stop();
  }

  // The first address answers nothing now: still signed in, and the page says that the check got no answer.
  first.reset();
  {
    ASSERT_NO_FATAL_FAILURE(startAgent(firstUrl));
    SettingsWindow settings(session, agent, firstUrl, QStringLiteral("silent"));
    ASSERT_TRUE(test::runUntil([&] { return settings.shows("account.sessionNote"); }, 60s))
        << settings.status().toStdString() << "\n" << agent.log().toStdString();
    EXPECT_EQ(settings.status(), kNewUser);
    EXPECT_EQ(settings.label("account.sessionNote").text(),
              QStringLiteral("Could not reach Parcelmoor at %1 to check this session. The session itself may "
                             "be fine.")
                  .arg(firstUrl.toDisplayString()));
    SettingsWindow::screenshot(settings.window, QStringLiteral("session-service-end-to-end-unreached"));
    agent.stop();
  }
}

}  // namespace
}  // namespace pm::settings
