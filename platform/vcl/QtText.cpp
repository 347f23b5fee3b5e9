#include "platform/vcl/QtText.h"

#include "platform/Files.h"

QString ToQString(const std::string& Text) {
  const std::wstring wide = Utf8ToWide(Text);
  QString out(static_cast<qsizetype>(wide.size()) * 2, Qt::Uninitialized);
  QChar* to = out.data();
  for (wchar_t wc : wide) {
    const auto c = static_cast<char32_t>(wc);
    if (c < 0x10000) {
      *to++ = QChar(static_cast<char16_t>(c));  // a carried byte stays a lone low surrogate
    } else {
      *to++ = QChar(QChar::highSurrogate(c));
      *to++ = QChar(QChar::lowSurrogate(c));
    }
  }
  out.truncate(to - out.constData());
  return out;
}

std::string FromQString(const QString& Text) {
  std::wstring wide;
  wide.reserve(static_cast<std::size_t>(Text.size()));
  const qsizetype size = Text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const QChar c = Text[i];
    if (c.isHighSurrogate() && i + 1 < size && Text[i + 1].isLowSurrogate()) {
      wide += static_cast<wchar_t>(QChar::surrogateToUcs4(c, Text[i + 1]));
      ++i;
    } else {
      wide += static_cast<wchar_t>(c.unicode());
    }
  }
  return WideToUtf8(wide);
}
