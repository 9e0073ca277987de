#pragma once

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/SessionIssuer.h"
#include "platform/Keychain.h"
#include "support/AgentProcess.h"
#include "support/DevServiceProcess.h"
#include "support/TestSupport.h"

namespace pm::test {

// A folder of the test's own, the development service and the agent program aimed at it. The session
// token lives in the keychain of the session the tests run in, where the agent looks for it, so none is
// left there before or after a test.
class AgentProgramFixture : public ::testing::Test {
 protected:
  AgentProgramFixture() { forgetSession(); }
  ~AgentProgramFixture() override {
    agent.reset();
    forgetSession();
  }

  // The token and the record of its service, which the agent writes beside a token stored without one.
  void forgetSession() {
    deleteKeychainString(keychain, sessionTokenAccount());
    deleteKeychainString(keychain, sessionIssuerAccount());
  }

  // With `signedInAs`, the agent starts signed in to the service under that e-mail, an account with a
  // subscription unless `subscribed` says otherwise.
  void startService(const std::optional<QString>& signedInAs = std::nullopt,
                    qint64 partSize = 8 * 1024 * 1024, bool subscribed = true) {
    const QString state = root.file(QStringLiteral("service"));
    if (signedInAs) {
      const QString token = DevServiceProcess::createSession(state, *signedInAs, subscribed);
      // As an earlier version left it, naming no service: the agent takes it for its own service's at start.
      storeKeychainString(keychain, token, sessionTokenAccount());
      ASSERT_EQ(loadKeychainString(keychain, sessionTokenAccount()), token) << "no Secret Service answers";
    }
    service = std::make_unique<DevServiceProcess>(state, partSize);
    agent = std::make_unique<AgentProcess>(root.file(QStringLiteral("agent")), service->url());
  }

  void startAgent(const QStringList& arguments = {}) {
    agent->start(arguments);
    // The bound only ends a hang (an agent that dies is seen at once): a cold start on two busy cores,
    // beside a display and its managers, took longer than ten seconds.
    ASSERT_TRUE(agent->waitUntilServing(std::chrono::seconds(30))) << agent->log().toStdString();
  }

  QStringList inboxFiles() const {
    return QDir(agent->paths().inbox()).entryList(QDir::Files | QDir::Hidden);
  }
  bool wakeMarkerExists() const { return QFileInfo::exists(agent->paths().uploadWake()); }

  TempRoot root;
  SecretServiceKeychain keychain;
  std::unique_ptr<DevServiceProcess> service;
  std::unique_ptr<AgentProcess> agent;
};

}  // namespace pm::test
