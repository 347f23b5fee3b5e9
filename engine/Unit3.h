// The progress dialog of the backup and of the scan, with Cancel.
#pragma once

#include "engine/ProgressForm.h"
#include "engine/RunFlags.h"

class TForm3 : public TProgressForm {
 public:
  TForm3();
  ~TForm3() override;

  TLabel* Label1;
  TLabel* Label2;
  TSpeedButton* Button1;
  TLabel* Label3;
  TLabel* Label4;

  void Button1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TForm3* Form3;
