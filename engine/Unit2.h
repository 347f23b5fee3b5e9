// The recovery progress dialog: the carving passes, with Pause and Stop.
#pragma once

#include "engine/ProgressForm.h"
#include "engine/RunFlags.h"

class TForm2 : public TProgressForm {
 public:
  TForm2();
  ~TForm2() override;

  TLabel* Label1;
  TLabel* Label2;
  TSpeedButton* Button2;
  TSpeedButton* SpeedButton1;
  TLabel* Label3;
  TLabel* Label4;

  void SpeedButton1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
};

extern TForm2* Form2;
