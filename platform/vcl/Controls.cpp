/*
 * Puts the system's controls on Qt widgets: constructors place them at given pixel coordinates, Qt
 * signals and events are passed to handlers such as OnClick, and texts cross between std::string
 * and QString on the way. Labels and the status bar share a throttled path: a setter stores the
 * string, TextChanged pushes it or starts a timer, and FlushText ends in the control's own
 * PushText. The memo keeps its lines in a vector and copies them to the widget, in one go after a
 * batch. Combo boxes draw through a thinner style, and the drive combo fills itself from sysfs and
 * the mount table.
 */
#include "platform/vcl/Controls.h"

#include "platform/Application.h"
#include "platform/vcl/QtText.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

QString Q(const std::string& Text) { return ToQString(Text); }

// The asked face when the machine has it, else a Latin fixed-pitch face (Courier New's metric twin
// first), else the system's fixed one. The system's own choice follows the locale, and in a
// Chinese locale its taller lines would push the end of a sector's dump out of sight.
QFont FixedPitchFont(const std::string& Name) {
  for (const QString& family : {Q(Name), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Noto Sans Mono")}) {
    // Both tests are needed: a proportional face of the asked name is passed over too, since it
    // would break the columns of a dump.
    if (QFontDatabase::hasFamily(family) && QFontDatabase::isFixedPitch(family)) {
      QFont f(family);
      f.setStyleHint(QFont::TypeWriter);
      return f;
    }
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

// ---- TDeferredText

namespace {

// Runs before a modal box. Without an application object there are no widgets to walk, so it
// returns at once.
void FlushAllTexts() {
  if (!QApplication::instance()) return;
  for (QWidget* top : QApplication::topLevelWidgets()) FlushTexts(top);
}

}  // namespace

// The first deferred control to be built installs the modal hook through the static's initializer;
// later ones find it done.
TDeferredText::TDeferredText() {
  // A box shows what the windows hold at that moment.
  static const bool installed = (SetBeforeModal(FlushAllTexts), true);
  (void)installed;
  FTimer.setSingleShot(true);
  // The lambda holds a bare this, which is sound because the timer is a member and stops firing
  // when the control goes.
  QObject::connect(&FTimer, &QTimer::timeout, [this] { FlushText(); });
}

// The flag drops before PushText, so a nested call returns at once. FPushed restarts after it, so
// the time spent on layout does not count towards the next interval.
void TDeferredText::FlushText() {
  if (!FPending) return;
  FPending = false;
  FTimer.stop();
  PushText();
  FPushed.start();
}

void TDeferredText::TextChanged() {
  // A text pending already waits for the running timer: the interval is not over, and there is
  // no need to ask the clock (or the timer).
  if (FPending) return;
  FPending = true;
  // Before the first push the clock is not valid, and the text goes out at once. Afterwards a text
  // set 10 ms after the last push waits the remaining 15 of the 25 ms.
  const qint64 since = FPushed.isValid() ? FPushed.elapsed() : PushIntervalMs;
  if (since >= PushIntervalMs)
    FlushText();
  else
    FTimer.start(static_cast<int>(PushIntervalMs - since));
}

void FlushTexts(QWidget* Root) {
  if (!Root) return;
  // TDeferredText is no QWidget, so the cast goes across to the control's other base and gives
  // null for controls without deferred text. Root is handled apart because findChildren, which
  // searches all levels below, does not return Root itself.
  if (auto* text = dynamic_cast<TDeferredText*>(Root)) text->FlushText();
  for (QWidget* child : Root->findChildren<QWidget*>())
    if (auto* text = dynamic_cast<TDeferredText*>(child); text && text->TextPending()) text->FlushText();
}

// ---- TLabel

TLabel::TLabel(QWidget* Parent, int Left, int Top, const std::string& Caption, TAlignment Alignment)
    : TControl<QLabel>(Parent), FCaption(Caption), FAlignment(Alignment), FLeft(Left) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setAlignment(Alignment == taRightJustify ? Qt::AlignRight | Qt::AlignTop
                                           : Qt::AlignLeft | Qt::AlignTop);
  move(Left, Top);
  // The first caption goes straight to the widget, not through TextChanged, because the right edge
  // below is measured from it.
  setText(Q(Caption));
  QSize s = sizeHint();
  // A right-justified label starts with its left side at Left and keeps the edge found here: at
  // Left 10 with a 50 pixel caption the edge is 60, and a later caption of 30 pixels begins at 30.
  FRight = Left + s.width();
  Fit();
}

std::string TLabel::Caption() const { return FCaption; }

void TLabel::SetCaption(const std::string& Text) {
  FCaption = Text;
  TextChanged();
}

void TLabel::PushText() {
  setText(Q(FCaption));
  Fit();
}

const QLabel& TLabel::Fitted() const {
  // Reading the place is no change of the label: it only brings in what the caption already says.
  if (TextPending()) const_cast<TLabel*>(this)->FlushText();
  return *this;
}

// A waiting caption is flushed first, so that both edges are read from the text the label now has.
// Fit then keeps the one that the new justification needs.
void TLabel::SetAlignment(TAlignment Alignment) {
  FlushText();
  FLeft = x();
  FRight = x() + width();
  FAlignment = Alignment;
  setAlignment(Alignment == taRightJustify ? Qt::AlignRight | Qt::AlignTop
                                           : Qt::AlignLeft | Qt::AlignTop);
  Fit();
}

void TLabel::SetRightEdge(int Right) {
  FlushText();
  FAlignment = taRightJustify;
  FRight = Right;
  setAlignment(Qt::AlignRight | Qt::AlignTop);
  Fit();
}

// Turns self-sizing off for good, as no method turns it on again. From here on Fit leaves the
// width alone and adjusts just the height.
void TLabel::SetFixedBounds(int Left, int Top, int Width, int Height) {
  FlushText();
  FAutoSize = false;
  FLeft = Left;
  FRight = Left + Width;
  FFixedHeight = Height;
  setGeometry(Left, Top, Width, Height);
  Fit();
}

// A new font changes the size of the same text. The base class handles the event first, so that
// Fit measures with the label already updated.
void TLabel::changeEvent(QEvent* Event) {
  QLabel::changeEvent(Event);
  if (Event->type() == QEvent::FontChange) Fit();
}

// Recomputes the size from the text on the widget, not from FCaption, so it must follow setText.
// The top edge stays where it is.
void TLabel::Fit() {
  QSize s = sizeHint();
  if (!FAutoSize) {
    // The width stays; a face with taller lines than the stored one must not cut them off.
    resize(width(), std::max(FFixedHeight, text().isEmpty() ? 0 : s.height()));
    return;
  }
  // An empty label shrinks to no width but keeps the height of a line.
  int w = text().isEmpty() ? 0 : s.width();
  int h = std::max(s.height(), fontMetrics().height());
  // With the right edge at 200 and a text 60 pixels wide, the left side lands at 140.
  if (FAlignment == taRightJustify)
    setGeometry(FRight - w, y(), w, h);
  else
    setGeometry(FLeft, y(), w, h);
}

// ---- TButton

TButton::TButton(QWidget* Parent, int Left, int Top, int Width, int Height, const std::string& Caption)
    : TControl<QPushButton>(Parent) {
  setGeometry(Left, Top, Width, Height);
  setText(Q(Caption));
  // In a dialog Qt makes push buttons auto-default, and Enter pressed in another control could
  // then click one.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) OnClick(this);
  });
}

std::string TButton::Caption() const { return FromQString(text()); }
void TButton::SetCaption(const std::string& Text) { setText(Q(Text)); }
// Calls the handler directly, without Qt's signal, so the enabled state is not consulted.
void TButton::Click() {
  if (OnClick) OnClick(this);
}

// ---- TSpeedButton

TSpeedButton::TSpeedButton(QWidget* Parent, int Left, int Top, int Width, int Height,
                           const std::string& Caption, int GroupIndex, bool AllowAllUp)
    : TControl<QToolButton>(Parent), FGroupIndex(GroupIndex) {
  setGeometry(Left, Top, Width, Height);
  setText(Q(Caption));
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  // A lone button of a group that may be all up is a toggle.
  setCheckable(GroupIndex != 0 && AllowAllUp);
  // Qt toggles a checkable button before it emits clicked, so the handler already sees the new
  // Down state.
  connect(this, &QToolButton::clicked, this, [this] {
    if (OnClick) OnClick(this);
  });
}

std::string TSpeedButton::Caption() const { return FromQString(text()); }
void TSpeedButton::SetCaption(const std::string& Text) { setText(Q(Text)); }
// Toggles first, in the order of a real click. setChecked emits no clicked signal, so the handler
// runs once.
void TSpeedButton::Click() {
  if (isCheckable()) setChecked(!isChecked());
  if (OnClick) OnClick(this);
}

// ---- TCheckBox

TCheckBox::TCheckBox(QWidget* Parent, int Left, int Top, int Width, int Height,
                     const std::string& Caption, bool Checked)
    : TControl<QCheckBox>(Parent) {
  setGeometry(Left, Top, Width, Height);
  // The stored widths leave little room beside the box.
  setStyleSheet("QCheckBox { spacing: 2px; }");
  setText(Q(Caption));
  setChecked(Checked);
  // Connected to clicked and not to toggled, because toggled also fires when code sets the state.
  connect(this, &QCheckBox::clicked, this, [this] {
    if (OnClick) OnClick(this);
  });
}

void TCheckBox::SetChecked(bool Checked) { setChecked(Checked); }
std::string TCheckBox::Caption() const { return FromQString(text()); }
void TCheckBox::Click() {
  setChecked(!isChecked());
  if (OnClick) OnClick(this);
}

// ---- TEdit

TEdit::TEdit(QWidget* Parent, int Left, int Top, int Width, int Height) : TControl<QLineEdit>(Parent) {
  setGeometry(Left, Top, Width, Height);
}

std::string TEdit::Text() const { return FromQString(text()); }
void TEdit::SetText(const std::string& Text) { setText(Q(Text)); }

// Offers a key in two stages, first as a virtual-key code and then as a character. Each handler
// gets its value by reference, and a zero left there ends the processing before the edit sees the
// key.
void TEdit::keyPressEvent(QKeyEvent* Event) {
  WORD key = 0;
  switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key = VK_RETURN; break;
    case Qt::Key_PageUp: key = VK_PRIOR; break;
    case Qt::Key_PageDown: key = VK_NEXT; break;
    case Qt::Key_End: key = VK_END; break;
    case Qt::Key_Home: key = VK_HOME; break;
    case Qt::Key_Left: key = VK_LEFT; break;
    case Qt::Key_Up: key = VK_UP; break;
    case Qt::Key_Right: key = VK_RIGHT; break;
    case Qt::Key_Down: key = VK_DOWN; break;
    default:
      // Qt's codes for digits and letters equal the virtual-key codes, so they pass unchanged. A
      // letter has the same code in either case: both a and A arrive as 65.
      if (Event->key() >= Qt::Key_0 && Event->key() <= Qt::Key_9) key = static_cast<WORD>(Event->key());
      if (Event->key() >= Qt::Key_A && Event->key() <= Qt::Key_Z) key = static_cast<WORD>(Event->key());
  }
  TShiftState shift = 0;
  if (Event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
  if (Event->modifiers() & Qt::AltModifier) shift |= ssAlt;
  if (Event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
  // A key without a code in the table above skips this stage but can still reach OnKeyPress
  // through its text.
  if (key != 0 && OnKeyDown) {
    OnKeyDown(this, key, shift);
    if (key == 0) return;
  }
  char ch = 0;
  if (key == VK_RETURN) {
    ch = 13;
  } else {
    QString t = Event->text();
    // A char holds one ASCII character here. Other input, such as an accented letter, goes to the
    // edit without passing OnKeyPress.
    if (t.size() == 1 && t[0].unicode() < 128) ch = static_cast<char>(t[0].unicode());
  }
  if (ch != 0 && OnKeyPress) {
    OnKeyPress(this, ch);
    if (ch == 0) return;
  }
  // The edit receives the original event, so a handler can hold a key back but not swap it for
  // another.
  QLineEdit::keyPressEvent(Event);
}

// ---- TComboBox

namespace {

// The stored combos were sized for a thin Windows frame, a narrow arrow and a narrow face: the
// toolkit's own margins would cut their items, so the frame and the arrow are thinned here.
constexpr int ComboFrame = 1;
constexpr int ComboTextIndent = 2;
constexpr int ComboArrowWidth = 12;
// An item still too wide is drawn condensed, but never narrower than this (percent).
constexpr int ComboMinStretch = 60;

// Returns the font unchanged when the text fits, else the widest stretch found that makes it fit.
// The result may still be too wide at the lower limit.
QFont FittedFont(const QFont& Font, const QString& Text, int Width) {
  if (Text.isEmpty() || Width <= 0 || QFontMetricsF(Font).horizontalAdvance(Text) <= Width) return Font;
  QFont f = Font;
  // The full width is measured unstretched, because the percentage below is relative to that.
  f.setStretch(QFont::Unstretched);
  const qreal full = QFontMetricsF(f).horizontalAdvance(Text);
  // A text of 120 pixels in a field of 90 starts at 75 percent. In a field of 50 the estimate of
  // 41 is raised to 60, which ends the loop on its first pass.
  int stretch = std::clamp(static_cast<int>(100 * Width / full), ComboMinStretch, 99);
  // Real glyph widths need not shrink in exact proportion, so the estimate is measured and lowered
  // step by step.
  for (;; --stretch) {
    f.setStretch(stretch);
    if (stretch == ComboMinStretch || QFontMetricsF(f).horizontalAdvance(Text) <= Width) return f;
  }
}

// Changes the geometry of the arrow and the text field and the drawing of the chosen item, for
// boxes that are not editable. Everything else goes to the base style.
class TComboStyle : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of its base style, so it gets a new instance of the application's
  // style and not the shared one.
  TComboStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  QRect subControlRect(ComplexControl Control, const QStyleOptionComplex* Option, SubControl Sub,
                       const QWidget* Widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(Option);
    if (Control != CC_ComboBox || !box || box->editable)
      return QProxyStyle::subControlRect(Control, Option, Sub, Widget);
    // A box 100 pixels wide has 98 inside its frame. The arrow takes the last 12 and the indent 2,
    // which leaves 84 for the text, ending right where the arrow begins.
    const QRect inner = Option->rect.adjusted(ComboFrame, ComboFrame, -ComboFrame, -ComboFrame);
    QRect r;
    if (Sub == SC_ComboBoxArrow)
      r = QRect(inner.right() - ComboArrowWidth + 1, inner.top(), ComboArrowWidth, inner.height());
    else if (Sub == SC_ComboBoxEditField)
      r = inner.adjusted(ComboTextIndent, 0, -ComboArrowWidth, 0);
    else
      return QProxyStyle::subControlRect(Control, Option, Sub, Widget);
    // The rectangles above are laid out left to right; this mirrors them for a right-to-left
    // widget.
    return visualRect(Option->direction, Option->rect, r);
  }

  void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
                   const QWidget* Widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(Option);
    if (Element != CE_ComboBoxLabel || !box || box->editable) {
      QProxyStyle::drawControl(Element, Option, Painter, Widget);
      return;
    }
    // Uses the same rectangle and the same FittedFont as ItemRect and ItemFont, so what those
    // report is what gets drawn. A change here must keep them in step.
    const QRect field = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, Widget);
    Painter->save();
    // The clip cuts a text that is too wide even at the narrowest stretch, before it runs into the
    // arrow.
    Painter->setClipRect(field);
    Painter->setFont(FittedFont(Painter->font(), box->currentText, field.width()));
    drawItemText(Painter, field, visualAlignment(box->direction, box->textAlignment), box->palette,
                 box->state & State_Enabled, box->currentText);
    Painter->restore();
  }
};

}  // namespace

TComboBox::TComboBox(QWidget* Parent, int Left, int Top, int Width, const std::vector<std::string>& Items)
    : TControl<QComboBox>(Parent) {
  auto* style = new TComboStyle;
  // setStyle does not take ownership, so the style is made a child of the box and is deleted with
  // it.
  style->setParent(this);
  setStyle(style);
  setEditable(false);
  for (const auto& item : Items) addItem(Q(item));
  // Qt selects the first item added to an empty box; the control starts with nothing chosen.
  setCurrentIndex(-1);
  // Measured after the style and the items are in, since both affect the size hint.
  setGeometry(Left, Top, Width, std::max(24, sizeHint().height()));
  // activated is a user's choice only; setting the index from code does not emit it.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (OnClick) OnClick(this);
  });
}

// Restoring the index keeps an empty selection empty when the first item is added.
void TComboBox::AddItem(const std::string& Text) {
  int index = currentIndex();
  addItem(Q(Text));
  setCurrentIndex(index);
}

std::string TComboBox::Item(int Index) const { return FromQString(itemText(Index)); }

QRect TComboBox::ItemRect() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QFont TComboBox::ItemFont(int Index) const { return FittedFont(font(), itemText(Index), ItemRect().width()); }

// An index out of range clears the selection.
void TComboBox::SetItemIndex(int Index) { setCurrentIndex(Index >= 0 && Index < count() ? Index : -1); }

std::string TComboBox::Text() const { return currentIndex() >= 0 ? FromQString(currentText()) : ""; }

// Setting the index does not emit activated, so the handler is called here, even when the same
// item is chosen again.
void TComboBox::Choose(int Index) {
  SetItemIndex(Index);
  if (OnClick) OnClick(this);
}

// ---- TGroupBox

TGroupBox::TGroupBox(QWidget* Parent, int Left, int Top, int Width, int Height) : TControl<QGroupBox>(Parent) {
  setGeometry(Left, Top, Width, Height);
}

// ---- TMemo

void TMemoLines::Clear() {
  FLines.clear();
  if (FUpdating == 0) FMemo.clear();
}

// FLines is the list that Count, Text and the index operator read, and it is current even during
// an update. The widget catches up in Sync.
void TMemoLines::Add(const std::string& Line) {
  FLines.push_back(Line);
  if (FUpdating == 0) FMemo.appendPlainText(Q(Line));
}

std::string TMemoLines::Text() const {
  std::string text;
  for (const auto& line : FLines) text += line + "\n";
  return text;
}

// Updates nest: the outermost call stops the painting, and its matching EndUpdate resumes it.
void TMemoLines::BeginUpdate() {
  if (FUpdating++ == 0) FMemo.setUpdatesEnabled(false);
}

void TMemoLines::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, and an inner one just lowers the count.
  if (FUpdating == 0 || --FUpdating > 0) return;
  // The text goes in while painting is still off, so that the whole batch costs one repaint.
  Sync();
  FMemo.setUpdatesEnabled(true);
}

// Puts line breaks between lines and none after the last, unlike Text, so the memo shows no extra
// empty line at the end.
void TMemoLines::Sync() {
  std::string text;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    if (i) text += '\n';
    text += FLines[i];
  }
  FMemo.setPlainText(Q(text));
}

TMemo::TMemo(QWidget* Parent, int Left, int Top, int Width, int Height, const std::string& FontName,
             int FontHeight)
    : TControl<QPlainTextEdit>(Parent) {
  setGeometry(Left, Top, Width, Height);
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // A bar that is always there keeps the width for text the same whether the memo is short or
  // long.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The sign of the height is dropped: -12 and 12 both give 12 pixels.
  const int pixels = FontHeight < 0 ? -FontHeight : FontHeight;
  QFont f = FixedPitchFont(FontName);
  f.setPixelSize(pixels);
  // Texts laid out for the asked face count on its pitch of 0.6 em in whole pixels (7 at 12 px);
  // a wider substitute is drawn at that pitch so that the stored width still holds a line.
  const qreal pitch = std::round(pixels * 0.6);
  const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('0'));
  // At 12 pixels the pitch is 7, so a face that advances 7.2 gets a spacing of -0.2 per character.
  // A narrower face is left as it is.
  if (advance > pitch) f.setLetterSpacing(QFont::AbsoluteSpacing, pitch - advance);
  setFont(f);
}

// ---- TStatusBar

TStatusBar::TStatusBar(QWidget* Parent, int Height, const std::vector<int>& PanelWidths)
    : TControl<QWidget>(Parent) {
  for (int w : PanelWidths) FPanels.push_back({w, {}});
  setFixedHeight(Height);
  // It covers what lies under it (the viewer at the stored height), right of the panels too.
  setAutoFillBackground(true);
  // The bar watches its parent's events, because a child widget is not resized along with its
  // parent by itself.
  if (Parent) Parent->installEventFilter(this);
  Dock();
}

std::string TStatusBar::PanelText(int Panel) const {
  return Panel >= 0 && Panel < PanelCount() ? FPanels[Panel].Text : std::string();
}

void TStatusBar::SetPanelText(int Panel, const std::string& Text) {
  if (Panel < 0 || Panel >= PanelCount()) return;
  FPanels[Panel].Text = Text;
  TextChanged();
}

int TStatusBar::PanelWidth(int Panel) const {
  return Panel >= 0 && Panel < PanelCount() ? FPanels[Panel].Width : 0;
}

// Returning false lets the parent handle the event as usual.
bool TStatusBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == parent() && Event->type() == QEvent::Resize) Dock();
  return false;
}

// In a form 400 pixels high a bar of 20 goes to y 380. It is raised so that controls created later
// do not cover it.
void TStatusBar::Dock() {
  QWidget* p = parentWidget();
  if (!p) return;
  setGeometry(0, p->height() - height(), p->width(), height());
  raise();
}

// Paints from FPanels directly, so a repaint for any other reason already shows a text that is
// still waiting. The deferred push merely requests a repaint.
void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  int x = 0;
  for (const auto& panel : FPanels) {
    // Each frame is 2 pixels narrower than its panel, which leaves a gap to the next. A panel of
    // 100 gets a frame of 98 and, after the insets, 92 for its text.
    QRect r(x, 2, panel.Width - 2, height() - 3);
    qDrawShadePanel(&painter, r, palette(), true, 1);
    QRect text = r.adjusted(3, 0, -3, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(Q(panel.Text), Qt::ElideRight, text.width()));
    x += panel.Width;
  }
}

// Buttons other than the right and middle ones are reported as left. Coordinates are relative to
// the bar, so a handler can find the panel by adding up PanelWidth.
void TStatusBar::mousePressEvent(QMouseEvent* Event) {
  TMouseButton button = mbLeft;
  if (Event->button() == Qt::RightButton) button = mbRight;
  if (Event->button() == Qt::MiddleButton) button = mbMiddle;
  TShiftState shift = 0;
  if (Event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
  if (Event->modifiers() & Qt::AltModifier) shift |= ssAlt;
  if (Event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
  QPoint p = Event->position().toPoint();
  if (OnMouseDown) OnMouseDown(this, button, shift, p.x(), p.y());
}

// ---- TDriveComboBox

namespace {

// Gives an empty string when the file cannot be opened or is empty.
std::string ReadLine(const std::filesystem::path& Path) {
  std::ifstream in(Path);
  std::string line;
  std::getline(in, line);
  return line;
}

// 512 gives "512 B" and 1536 gives "1.5 KiB". The limit of 5 is the last index of the table, so
// larger sizes stay in PiB.
std::string SizeText(double Bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  while (Bytes >= 1024 && unit < 5) {
    Bytes /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", Bytes, units[unit]);
  return buf;
}

// Mount points by device path, from the mount table.
std::vector<std::pair<std::string, std::string>> MountPoints() {
  std::vector<std::pair<std::string, std::string>> result;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f, mountPoint;
    // The mount point is the fifth field of a mountinfo line.
    for (int i = 0; i < 5 && fields >> f; ++i)
      if (i == 4) mountPoint = f;
    // A varying number of optional fields follows, ended by a lone "-"; the file system type and
    // the source come right after it.
    while (fields >> f && f != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    // Sources outside /dev, such as tmpfs or proc, belong to no block device and are dropped.
    if (source.rfind("/dev/", 0) == 0) result.emplace_back(source, mountPoint);
  }
  return result;
}

}  // namespace

std::vector<TDriveEntry> ListBlockDevices() {
  std::vector<TDriveEntry> drives;
  std::error_code ec;
  const std::filesystem::path root = "/sys/class/block";
  std::vector<std::string> names;
  // If the directory cannot be opened, ec takes the error and the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) names.push_back(entry.path().filename());
  // Directory order is unspecified. The names sort as text, so sda10 comes before sda2.
  std::sort(names.begin(), names.end());
  auto mounts = MountPoints();
  for (const auto& name : names) {
    std::string sectors = ReadLine(root / name / "size");
    long long count = sectors.empty() ? 0 : std::atoll(sectors.c_str());
    if (count <= 0) continue;  // detached loop devices, empty drives
    TDriveEntry drive;
    drive.Name = name;
    drive.DevicePath = "/dev/" + name;
    // sysfs counts in units of 512 bytes whatever the device's own block size: 2097152 of them on
    // sda1 read "sda1 (1.0 GiB)".
    drive.Text = name + " (" + SizeText(static_cast<double>(count) * 512) + ")";
    // A device mounted in several places shows the first one in the mount table.
    for (const auto& [source, point] : mounts)
      if (source == drive.DevicePath) {
        drive.Text += " " + point;
        break;
      }
    drives.push_back(std::move(drive));
  }
  return drives;
}

TDriveComboBox::TDriveComboBox(QWidget* Parent, int Left, int Top, int Width, int Height)
    : TControl<QComboBox>(Parent) {
  setEditable(false);
  setGeometry(Left, Top, Width, Height);
  // activated comes from a user's choice, so filling the list or setting the index from code does
  // not run OnChange.
  connect(this, &QComboBox::activated, this, [this](int) {
    if (OnChange) OnChange(this);
  });
  Refresh();
}

void TDriveComboBox::Refresh() { SetDrives(ListBlockDevices()); }

// Items and FDrives are filled in the same order, and DevicePath and Text rely on this to look up
// the chosen index.
void TDriveComboBox::SetDrives(std::vector<TDriveEntry> Drives) {
  FDrives = std::move(Drives);
  clear();
  for (const auto& d : FDrives) addItem(Q(d.Text));
  // The current drive: the device that holds the current directory, else the first.
  int current = FDrives.empty() ? -1 : 0;
  struct stat here {};
  if (stat(".", &here) == 0) {
    for (std::size_t i = 0; i < FDrives.size(); ++i) {
      struct stat device {};
      // st_dev of the directory names the device holding its file system, and st_rdev of a device
      // node names the device it stands for. The latter has meaning just for device nodes, hence
      // the block device test.
      if (stat(FDrives[i].DevicePath.c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
          device.st_rdev == here.st_dev) {
        current = static_cast<int>(i);
        break;
      }
    }
  }
  setCurrentIndex(current);
}

std::string TDriveComboBox::DevicePath() const {
  int i = currentIndex();
  // The check also covers the index -1 of an empty list.
  return i >= 0 && i < static_cast<int>(FDrives.size()) ? FDrives[i].DevicePath : std::string();
}

std::string TDriveComboBox::Text() const {
  int i = currentIndex();
  return i >= 0 && i < static_cast<int>(FDrives.size()) ? FDrives[i].Text : std::string();
}
