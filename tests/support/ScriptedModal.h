// A scripted answer to every modal box, dialog and shell call, with a record of what was asked.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Application.h"

class ScriptedModal {
 public:
  ScriptedModal();   // installs itself
  ~ScriptedModal();  // restores the previous responder; fails the test on unused answers
  ScriptedModal(const ScriptedModal&) = delete;
  ScriptedModal& operator=(const ScriptedModal&) = delete;

  // Queue the next answers, in order. An unexpected request fails the test and is refused.
  void Answer(int Result, std::string Path = {});
  // Or answer everything through a function.
  void AnswerWith(std::function<TModalAnswer(const TModalRequest&)> Fn);
  // Ignore the queue for requests of this kind and give this answer (for example ShellOpen).
  void AlwaysAnswer(TModalKind Kind, int Result, std::string Path = {});

  const std::vector<TModalRequest>& Requests() const { return FRequests; }
  // Caption and text of the last message box or plain message, or empty.
  const TModalRequest* Last() const { return FRequests.empty() ? nullptr : &FRequests.back(); }
  std::size_t Count() const { return FRequests.size(); }
  void Clear() { FRequests.clear(); }

 private:
  TModalAnswer Respond(const TModalRequest& Request);
  std::deque<TModalAnswer> FQueue;
  std::function<TModalAnswer(const TModalRequest&)> FFn;
  std::vector<std::pair<TModalKind, TModalAnswer>> FAlways;
  std::vector<TModalRequest> FRequests;
  TModalResponder FPrevious;
};
