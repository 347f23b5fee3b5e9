/*
 * Routes progress output to the registered dialogs. Both pointers begin at do-nothing views and
 * return to them on null, so Form2View and Form3View yield a usable object without any form.
 */
#include "engine/RunUi.h"

namespace {

class TNullProgressView final : public TProgressView {
 public:
  void SetFontName(const std::string&) override {}
  void SetCaption(const std::string&) override {}
  void SetLabel(int Label, const std::string& Text) override {
    // Label 4 is kept in FLabels[3]; numbers outside 1 to 4 are ignored.
    if (Label >= 1 && Label <= 4) FLabels[Label - 1] = Text;
  }
  std::string GetLabel(int Label) const override {
    return Label >= 1 && Label <= 4 ? FLabels[Label - 1] : std::string();
  }
  void SetLabelLeftJustified(int) override {}
  void SetButtonCaption(int, const std::string&) override {}
  void Show() override {}
  void Close() override {}

 private:
  std::string FLabels[4];
};

TNullProgressView NullForm2, NullForm3;
TProgressView* Form2Face = &NullForm2;
TProgressView* Form3Face = &NullForm3;

}  // namespace

TProgressView& Form2View() { return *Form2Face; }
TProgressView& Form3View() { return *Form3Face; }

// The views are not owned: a form must withdraw before it dies.
void SetProgressViews(TProgressView* NewForm2, TProgressView* NewForm3) {
  Form2Face = NewForm2 ? NewForm2 : &NullForm2;
  Form3Face = NewForm3 ? NewForm3 : &NullForm3;
}
