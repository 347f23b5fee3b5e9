/*
 * Plays the user's part while a test runs: construction routes modal requests to Respond, which
 * records each one and then tries its sources of answers in turn. A standing answer for the
 * request's kind comes first, then the function, then the free OK, then the queue. Nested objects
 * must end in reverse order of creation, as each puts back the responder it replaced.
 */
#include "support/ScriptedModal.h"

#include <gtest/gtest.h>

ScriptedModal::ScriptedModal() {
  FPrevious = SetModalResponder([this](const TModalRequest& r) { return Respond(r); });
}

ScriptedModal::~ScriptedModal() {
  SetModalResponder(std::move(FPrevious));
  EXPECT_TRUE(FQueue.empty()) << FQueue.size() << " scripted answer(s) were never asked for";
}

void ScriptedModal::Answer(int Result, std::string Path) { FQueue.push_back({Result, std::move(Path)}); }

void ScriptedModal::AnswerWith(std::function<TModalAnswer(const TModalRequest&)> Fn) { FFn = std::move(Fn); }

void ScriptedModal::AlwaysAnswer(TModalKind Kind, int Result, std::string Path) {
  FAlways.push_back({Kind, {Result, std::move(Path)}});
}

TModalAnswer ScriptedModal::Respond(const TModalRequest& Request) {
  FRequests.push_back(Request);
  for (const auto& [kind, answer] : FAlways)
    if (kind == Request.Kind) return answer;
  // While a function is set the queue is not reached, so answers left there fail the destructor's
  // check.
  if (FFn) return FFn(Request);
  // A box with only OK asks nothing: it is recorded and answered.
  if (Request.Kind == TModalKind::ShowMessage ||
      (Request.Kind == TModalKind::MessageBox && Request.Buttons == MB_OK && FQueue.empty()))
    return {IDOK, {}};
  if (FQueue.empty()) {
    ADD_FAILURE() << "unexpected modal request: caption \"" << Request.Caption << "\" text \""
                  << Request.Text << "\"";
    return {Request.Buttons == MB_OK ? IDOK : IDCANCEL, {}};
  }
  TModalAnswer answer = FQueue.front();
  FQueue.pop_front();
  return answer;
}
