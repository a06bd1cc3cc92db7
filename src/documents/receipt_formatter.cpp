// The styling kit every document shares: escaping, crest, seal, barcode, style sheet, and
// the whole-page wrapper of a statement.
#include "documents/receipt_formatter.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "documents/document_text.h"
#include "platform/files.h"
#include "store/text.h"

namespace zendra::documents {
namespace {

using store::TLoanBookDB;
using store::text::Trim;
using store::text::Upper;

// Fallback colour for BrandColor and StyleSheet whenever the trimmed stored colour fails
// TLoanBookDB::IsSafeBrandColor. Through BrandColor it also becomes the gradient start of the
// built-in crest and the colour of the seal.
constexpr const char* kDefaultBrandColor = "#4f46e5";

// One letter of an arc: `angles` holds the angle of every byte slot of the text, and a
// character of several bytes stands at the middle of its slots, so the ASCII letters of a
// name land exactly where one element per byte puts them.
struct TArcLetter {
  // Rotation in degrees about the seal centre, as written into the SVG rotate(). 0 stands straight
  // above the centre on the top arc and straight below it on the bottom arc.
  double angle;
  // Points into the text given to ArcLetters, so it is valid only while that string lives.
  // StampSvg's top and bottom strings outlive every use.
  std::string_view letter;
};

// Needs angles.size() >= text.size(), because slots are read by byte index. Example: text "AÉ" (3
// bytes) with angles {-7.2, 0, 7.2} puts 'A' at -7.2 and the two-byte 'É' at (0 + 7.2) / 2 = 3.6.
std::vector<TArcLetter> ArcLetters(std::string_view text, const std::vector<double>& angles) {
  std::vector<TArcLetter> letters;
  for (size_t i = 0; i < text.size();) {
    // The length comes from the lead byte, so the loop steps over whole characters and substr
    // never splits one.
    const size_t length = detail::Utf8CharLength(text, i);
    // Average of the character's first and last slot; for a one-byte character both are the same
    // slot.
    letters.push_back({(angles[i] + angles[i + length - 1]) / 2, text.substr(i, length)});
    i += length;
  }
  return letters;
}

// The spacing rule of the seal's arcs: the step is worked in single precision and capped,
// so a short name stays tight around the top instead of spreading over the whole arc.
float ArcStep(float span, size_t count, float cap) {
  // A count of 0 or 1 returns before count - 1 is taken, which would wrap for 0 and divide by zero
  // for 1. Example: 10 letters on 196 degrees give 196/9 ≈ 21.8, capped to 7.2; 34 letters give
  // 196/33 ≈ 5.94, under the cap, so they fill the whole span.
  if (count <= 1) return 0.0f;
  return std::min(span / static_cast<float>(count - 1), cap);
}

}  // namespace

// Replaces the four characters that can end a double-quoted attribute or open markup. Single
// quotes pass through unchanged, so every attribute this file fills is double-quoted. The reserve
// is only a lower bound, since each escape grows the string.
std::string TReceiptFormatter::HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TReceiptFormatter::BrandColor(const store::TLoanSettings& settings) {
  // The colour lands in style sheets and style attributes, where HTML escaping does not
  // keep it from closing the declaration and adding rules of its own.
  const std::string_view color = Trim(settings.brand_color);
  // The colour is trimmed first, so " #112233 " is accepted as "#112233"; anything the check
  // rejects yields the default.
  return TLoanBookDB::IsSafeBrandColor(color) ? std::string(color) : kDefaultBrandColor;
}

std::string TReceiptFormatter::CrestHtml(const store::TLoanSettings& settings, int32_t size_px) {
  // Trim only decides whether a logo exists; the untrimmed URI is what goes into src.
  if (!Trim(settings.logo_data_uri).empty()) {
    // Escaped, so a stored value holding a double quote cannot end the attribute and add
    // markup; a browser reads the escaped attribute back as the same URI.
    return fmt::format(
        "<img src=\"{}\" alt=\"Institution Crest\" "
        "style=\"width:{}px;height:{}px;object-fit:contain;border-radius:10px;display:block\">",
        HtmlEscape(settings.logo_data_uri), size_px, size_px);
  }
  // Escaped even though BrandColor has already validated it, so the attribute stays closed
  // whatever that check accepts.
  const std::string color = HtmlEscape(BrandColor(settings));
  // {0} sets both width and height while the viewBox stays 72 by 72, so the crest scales to any
  // size_px. {1} feeds the gradient start and the top bar.
  return fmt::format(
      "<svg width=\"{0}\" height=\"{0}\" viewBox=\"0 0 72 72\" style=\"display:block\" "
      "xmlns=\"http://www.w3.org/2000/svg\"><defs><linearGradient id=\"loanCrest\" x1=\"0\" "
      "y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0%\" stop-color=\"{1}\"/><stop offset=\"100%\" "
      "stop-color=\"#312e81\"/></linearGradient></defs><rect x=\"6\" y=\"6\" width=\"60\" "
      "height=\"60\" rx=\"15\" fill=\"url(#loanCrest)\"/><rect x=\"17\" y=\"16\" width=\"32\" "
      "height=\"39\" rx=\"5\" fill=\"#eef2ff\"/><rect x=\"21\" y=\"21\" width=\"24\" height=\"6\" "
      "rx=\"2\" fill=\"{1}\"/><rect x=\"21\" y=\"31\" width=\"18\" height=\"3.5\" rx=\"1.5\" "
      "fill=\"#818cf8\"/><rect x=\"21\" y=\"38\" width=\"22\" height=\"3.5\" rx=\"1.5\" "
      "fill=\"#a5b4fc\"/><circle cx=\"48\" cy=\"48\" r=\"11\" fill=\"#10b981\" "
      "stroke=\"#ffffff\" stroke-width=\"2.5\"/><path d=\"M43 48 L46.5 51.5 L53 44.5\" "
      "fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2.6\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\"/></svg>",
      size_px, color);
}

// The seal puts the institution name on the top arc and "OFFICIAL CREDIT • date" on the bottom
// arc. The centre holds a fixed line plus centre_word, and the whole seal is tilted -8 degrees.
std::string TReceiptFormatter::StampSvg(const store::TLoanSettings& settings,
                                        std::string_view date_text, std::string_view centre_word) {
  const std::string color = HtmlEscape(BrandColor(settings));
  std::string word = Upper(Trim(centre_word));
  // A blank centre word falls back to "VERIFIED".
  if (word.empty()) word = "VERIFIED";

  std::string top = Upper(Trim(settings.institution_name));
  // Cut at a UTF-8 boundary within 34 bytes, then trimmed again, so a cut just after a space
  // leaves no trailing gap on the arc.
  if (top.size() > 34) top = std::string(Trim(top.substr(0, detail::Utf8Prefix(top, 34))));
  const std::string_view date = Trim(date_text);
  const std::string bottom =
      "OFFICIAL CREDIT * " + std::string(date.substr(0, detail::Utf8Prefix(date, 10)));

  std::string arcs;
  {
    // Counts bytes, not characters, to match the per-byte angle slots that ArcLetters expects.
    const size_t c = top.size();
    const float step = ArcStep(196.0f, c, 7.2f);
    std::vector<double> angles(c);
    for (size_t k = 0; k < c; ++k)
      angles[k] = static_cast<double>(k) * step - static_cast<double>(c - 1) * step * 0.5;
    for (const TArcLetter& a : ArcLetters(top, angles)) {
      // A space keeps its angle slot but draws nothing, which leaves the word gap.
      if (a.letter == " ") continue;
      // Each glyph starts at (75, 26.2), 48.8 units above the centre, and is rotated into place.
      // SVG rotate turns clockwise, so negative angles move the leading letters left of the top.
      arcs += fmt::format(
          "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate({} 75 75)\">{}"
          "</text>",
          detail::Fixed(a.angle, 2), HtmlEscape(a.letter));
    }
  }
  {
    const size_t n = bottom.size();
    const float step = ArcStep(136.0f, n, 5.4f);
    std::vector<double> angles(n);
    for (size_t k = 0; k < n; ++k)
      angles[k] = static_cast<double>(n - 1) * step * 0.5 - static_cast<double>(k) * step;
    for (const TArcLetter& a : ArcLetters(bottom, angles)) {
      if (a.letter == " ") continue;
      arcs += fmt::format(
          "<text x=\"75\" y=\"130.8\" text-anchor=\"middle\" transform=\"rotate({} 75 75)\">{}"
          "</text>",
          detail::Fixed(a.angle, 2), a.letter == "*" ? "&#8226;" : HtmlEscape(a.letter));
    }
  }

  // {0} is the escaped colour of the rings and text, {1} the arc glyphs built above, and {2} the
  // escaped centre word.
  return fmt::format(
      "<svg width=\"138\" height=\"138\" viewBox=\"0 0 150 150\" "
      "xmlns=\"http://www.w3.org/2000/svg\" "
      "style=\"display:block;transform:rotate(-8deg);opacity:0.92\"><circle cx=\"75\" "
      "cy=\"75\" r=\"68\" fill=\"none\" stroke=\"{0}\" stroke-width=\"3.2\"/><circle cx=\"75\" "
      "cy=\"75\" r=\"63\" fill=\"none\" stroke=\"{0}\" stroke-width=\"1\" "
      "stroke-dasharray=\"3,2\"/><circle cx=\"75\" cy=\"75\" r=\"42\" fill=\"none\" "
      "stroke=\"{0}\" stroke-width=\"1.6\"/><g fill=\"{0}\" font-family=\"Inter,Arial,sans-serif\" "
      "font-size=\"8.6\" font-weight=\"800\">{1}</g><text x=\"75\" y=\"72\" "
      "text-anchor=\"middle\" fill=\"{0}\" font-family=\"Inter,Arial,sans-serif\" "
      "font-size=\"10.0\" font-weight=\"900\">ZENDRA LOAN</text><text x=\"75\" y=\"85\" "
      "text-anchor=\"middle\" fill=\"{0}\" font-family=\"Inter,Arial,sans-serif\" "
      "font-size=\"10.2\" font-weight=\"900\">{2}</text></svg>",
      color, arcs, HtmlEscape(word));
}

// Each byte b draws two 28-unit bars. The first is b % 3 + 1 wide and is followed by a 2-unit gap;
// the second is 2 wide when bit 2 of b is set, else 1, and is followed by a 3-unit gap. Example:
// '0' (48) gives widths 1 and 1 and advances 7; '5' (53) gives 3 and 2 and advances 10.
std::string TReceiptFormatter::BarcodeSvg(std::string_view text) {
  std::string bars;
  int x = 8;
  for (char ch : text) {
    // Cast through unsigned char so bytes above 127 give positive values rather than negative
    // remainders.
    const unsigned b = static_cast<unsigned char>(ch);
    const int first = static_cast<int>(b % 3) + 1;
    bars += fmt::format("<rect x=\"{}\" y=\"4\" width=\"{}\" height=\"28\" fill=\"#0f172a\"/>", x,
                        first);
    x += static_cast<int>(b % 3) + 3;
    const int second = (b & 4) != 0 ? 2 : 1;
    bars += fmt::format("<rect x=\"{}\" y=\"4\" width=\"{}\" height=\"28\" fill=\"#0f172a\"/>", x,
                        second);
    x += second + 3;
  }
  // Adds 8 units of right margin to match the starting x of 8; empty text gives a 16-unit SVG
  // holding only the label. The label is centred at width / 2 by integer division.
  const int width = x + 8;
  return fmt::format(
      "<svg width=\"{0}\" height=\"44\" viewBox=\"0 0 {0} 44\" style=\"display:block\" "
      "xmlns=\"http://www.w3.org/2000/svg\">{1}<text x=\"{2}\" y=\"41\" text-anchor=\"middle\" "
      "font-family=\"monospace\" font-size=\"8.5\" fill=\"#334155\">{3}</text></svg>",
      width, bars, width / 2, HtmlEscape(text));
}

std::string TReceiptFormatter::StyleSheet(std::string_view brand_color) {
  // Callers pass BrandColor(settings); a colour from anywhere else gets the same check.
  const std::string_view trimmed = Trim(brand_color);
  const std::string color =
      HtmlEscape(TLoanBookDB::IsSafeBrandColor(trimmed) ? trimmed : kDefaultBrandColor);
  // Doubled braces are literal CSS braces for fmt. Every {0} is the colour, used by the header
  // rule, the badge, the total box border and the clause bar.
  return fmt::format(
      "<style>.jr-paper{{background:#ffffff;color:#0f172a;max-width:860px;margin:0 auto;"
      "padding:32px 38px;border:1px solid #cbd5e1;border-radius:10px;box-shadow:0 10px 26px "
      "rgba(15,23,42,0.08);font-family:Inter,system-ui,-apple-system,sans-serif;font-size:13px;"
      "line-height:1.45;box-sizing:border-box}}.jr-hdr{{display:flex;justify-content:space-"
      "between;align-items:flex-start;gap:18px;border-bottom:3px solid {0};padding-bottom:16px;"
      "margin-bottom:18px}}.jr-brand{{display:flex;gap:14px;align-items:center}}.jr-title{{"
      "margin:0;font-size:20px;font-weight:900;color:#0f172a}}.jr-sub{{margin:2px 0;color:"
      "#475569;font-size:12px}}.jr-docbox{{text-align:right}}.jr-badge{{display:inline-block;"
      "background:{0};color:#ffffff;padding:5px 12px;border-radius:999px;font-weight:800;"
      "font-size:11px;letter-spacing:0.6px}}.jr-grid{{display:grid;grid-template-columns:"
      "repeat(2,minmax(0,1fr));gap:8px 16px;background:#f8fafc;border:1px solid #e2e8f0;"
      "border-radius:8px;padding:12px 16px;margin-bottom:14px}}.jr-kv{{font-size:12.5px}}"
      ".jr-kv strong{{color:#0f172a}}.jr-table-wrap{{width:100%;overflow-x:auto;margin-bottom:"
      "14px}}.jr-tbl{{width:100%;border-collapse:collapse;font-size:12px}}.jr-tbl th{{"
      "background:#eef2ff;color:#1e1b4b;text-align:left;padding:8px 9px;border-bottom:2px "
      "solid #c7d2fe;font-size:11px;text-transform:uppercase;letter-spacing:0.4px}}.jr-tbl td{{"
      "padding:7px 9px;border-bottom:1px solid #e2e8f0;color:#0f172a}}.jr-tbl tfoot td{{"
      "background:#f8fafc;font-weight:800;border-top:2px solid #cbd5e1}}.jr-num{{text-align:"
      "right;font-variant-numeric:tabular-nums;white-space:nowrap}}.jr-tot{{background:#eef2ff;"
      "border:1.5px solid {0};border-radius:8px;padding:12px 16px;margin-bottom:14px;display:"
      "flex;justify-content:space-between;align-items:center;gap:16px}}.jr-clause{{font-size:"
      "11.5px;color:#334155;background:#f8fafc;border-left:3px solid {0};padding:10px 12px;"
      "border-radius:4px;margin-bottom:14px}}.jr-foot{{display:flex;justify-content:space-"
      "between;align-items:flex-end;gap:20px;margin-top:18px;padding-top:14px;border-top:1px "
      "dashed #cbd5e1}}.jr-signs{{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));"
      "gap:18px;margin-top:22px;text-align:center;font-size:11.5px;color:#334155}}"
      ".jr-sign-line{{border-top:1px solid #64748b;padding-top:6px;margin-top:26px;"
      "font-weight:700}}</style>",
      color);
}

// Wraps one statement in a full UTF-8 page whose print rule drops the paper's shadow and border;
// the fragment's own style sheet follows in the body. Returns true whenever AtomicWriteFile
// returns.
bool TReceiptFormatter::ReportPage(store::TLoanBookDB& db, std::string_view report_kind,
                                   const std::filesystem::path& destination) {
  const std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zendra Loan "
      "Report</title><style>body{margin:20px;background:#f8fafc}@media print{body{margin:0;"
      "background:#fff}.jr-paper{box-shadow:none;border:none}}</style></head><body>" +
      PortfolioReportHtml(db, report_kind) + "</body></html>";
  platform::AtomicWriteFile(destination, page);
  return true;
}

}  // namespace zendra::documents
