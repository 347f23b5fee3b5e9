/*
 * Packs message boxes, notices and shell opens into a request record and hands it to the installed
 * responder, after running an optional hook. Responder and hook live in function-local statics, so
 * they are ready even when another static initialiser calls in early. With no responder installed,
 * the text goes to stderr and nothing blocks.
 */
#include "platform/Application.h"

#include <cstdio>

namespace {

// Without a toolkit or a script there is nobody to ask: answer as a refusal and say so.
TModalAnswer NoResponder(const TModalRequest& Request) {
  std::fprintf(stderr, "%s%s%s\n", Request.Caption.c_str(), Request.Caption.empty() ? "" : ": ",
               Request.Text.c_str());
  TModalAnswer answer;
  // A box with only OK cannot be refused, so it gets IDOK; an MB_YESNO box or a file dialog gets
  // IDCANCEL.
  answer.Result = Request.Kind == TModalKind::MessageBox && Request.Buttons == MB_OK ? IDOK : IDCANCEL;
  return answer;
}

TModalResponder& Responder() {
  static TModalResponder responder = NoResponder;
  return responder;
}

std::function<void()>& BeforeModal() {
  static std::function<void()> hook;
  return hook;
}

TApplication TheApplication;

}  // namespace

TApplication* Application = &TheApplication;

TModalResponder SetModalResponder(TModalResponder NewResponder) {
  TModalResponder old = std::move(Responder());
  // Calling an empty std::function throws, so an empty argument restores the default.
  Responder() = NewResponder ? std::move(NewResponder) : TModalResponder(NoResponder);
  return old;
}

TModalAnswer RunModal(const TModalRequest& Request) {
  if (BeforeModal()) BeforeModal()();
  return Responder()(Request);
}

void SetBeforeModal(std::function<void()> Hook) { BeforeModal() = std::move(Hook); }

void TApplication::ProcessMessages() {
  if (FPump) FPump();
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, std::uint32_t Flags) {
  TModalRequest request;
  request.Kind = TModalKind::MessageBox;
  request.Text = Text;
  request.Caption = Caption;
  // Only the low four bits choose the buttons; 0x24 becomes 0x4, MB_YESNO.
  request.Buttons = Flags & 0xF;
  return RunModal(request).Result;
}

void ShowMessage(const std::string& Text) {
  TModalRequest request;
  request.Kind = TModalKind::ShowMessage;
  request.Text = Text;
  RunModal(request);
}

void ShellOpen(const std::string& Path) {
  TModalRequest request;
  request.Kind = TModalKind::ShellOpen;
  request.Path = Path;
  RunModal(request);
}
