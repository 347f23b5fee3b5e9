// The open and save dialogs, and the Qt side of the layer's modal seam.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Application.h"

using TOpenOptions = std::uint32_t;
constexpr TOpenOptions ofOverwritePrompt = 0x1;
constexpr TOpenOptions ofHideReadOnly = 0x2;
constexpr TOpenOptions ofPathMustExist = 0x4;
constexpr TOpenOptions ofFileMustExist = 0x8;
constexpr TOpenOptions ofEnableSizing = 0x10;

// A file dialog runs through the modal seam; Execute is true when a file was chosen, which is
// then in FileName.
class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;
  virtual bool Execute();
  std::string Title;
  std::string Filter;  // "A|a|B|b"
  int FilterIndex = 1;
  std::string FileName;
  std::string InitialDir;
  std::string DefaultExt;
  TOpenOptions Options = ofHideReadOnly | ofEnableSizing;

 protected:
  bool Run(TModalKind Kind);
};

class TSaveDialog : public TOpenDialog {
 public:
  bool Execute() override;
};

// "A|a|B|b" as Qt's "A (a);;B (b)".
std::string QtFilter(const std::string& VclFilter);

// The real dialogs behind the seam: message boxes, plain messages, file dialogs, the shell's
// open. The folder browser is answered by the responder set with SetBrowseFolderResponder.
TModalAnswer QtModalResponder(const TModalRequest& Request);
// Installs the folder browser's dialog; returns the one it replaces.
TModalResponder SetBrowseFolderResponder(TModalResponder Responder);
