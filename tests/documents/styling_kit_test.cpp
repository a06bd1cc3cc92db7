/*
 * Checks the building blocks of TReceiptFormatter's HTML: text escaping, brand colour validation,
 * the style sheet, the crest, the barcode and the circular stamp. Expected markup is rebuilt from
 * format strings whose %d and %s slots Fill fills in order, or from small helpers, so most tests
 * compare whole outputs rather than fragments. The stamp tests trace how the letters of the
 * institution name and the date are spaced along the top and bottom arcs, in degrees, and how
 * names are trimmed, cut and escaped first.
 */
#include <string>

#include <gtest/gtest.h>

#include "documents/receipt_formatter.h"
#include "documents/document_test_util.h"

namespace zendra::documents {
namespace {

using store::TLoanSettings;
using testing::Between;
using testing::Count;
using testing::Fill;
using F = TReceiptFormatter;

// The format texts as the document layout defines them, character for character.
constexpr const char* kCrestFormat =
    R"x(<svg width="%d" height="%d" viewBox="0 0 72 72" style="display:block" xmlns="http://www.)x"
    R"x(w3.org/2000/svg"><defs><linearGradient id="loanCrest" x1="0" y1="0" x2="1" y2="1"><stop )x"
    R"x(offset="0%%" stop-color="%s"/><stop offset="100%%" stop-color="#312e81"/></linearGradien)x"
    R"x(t></defs><rect x="6" y="6" width="60" height="60" rx="15" fill="url(#loanCrest)"/><rect )x"
    R"x(x="17" y="16" width="32" height="39" rx="5" fill="#eef2ff"/><rect x="21" y="21" width="2)x"
    R"x(4" height="6" rx="2" fill="%s"/><rect x="21" y="31" width="18" height="3.5" rx="1.5" fil)x"
    R"x(l="#818cf8"/><rect x="21" y="38" width="22" height="3.5" rx="1.5" fill="#a5b4fc"/><circl)x"
    R"x(e cx="48" cy="48" r="11" fill="#10b981" stroke="#ffffff" stroke-width="2.5"/><path d="M4)x"
    R"x(3 48 L46.5 51.5 L53 44.5" fill="none" stroke="#ffffff" stroke-width="2.6" stroke-linecap)x"
    R"x(="round" stroke-linejoin="round"/></svg>)x";
// The brand colour fills four slots here: the header rule, the badge background, the total box
// border and the clause bar.
constexpr const char* kStyleFormat =
    R"x(<style>.jr-paper{background:#ffffff;color:#0f172a;max-width:860px;margin:0 auto;padding:)x"
    R"x(32px 38px;border:1px solid #cbd5e1;border-radius:10px;box-shadow:0 10px 26px rgba(15,23,)x"
    R"x(42,0.08);font-family:Inter,system-ui,-apple-system,sans-serif;font-size:13px;line-height)x"
    R"x(:1.45;box-sizing:border-box}.jr-hdr{display:flex;justify-content:space-between;align-ite)x"
    R"x(ms:flex-start;gap:18px;border-bottom:3px solid %s;padding-bottom:16px;margin-bottom:18px)x"
    R"x(}.jr-brand{display:flex;gap:14px;align-items:center}.jr-title{margin:0;font-size:20px;fo)x"
    R"x(nt-weight:900;color:#0f172a}.jr-sub{margin:2px 0;color:#475569;font-size:12px}.jr-docbox)x"
    R"x({text-align:right}.jr-badge{display:inline-block;background:%s;color:#ffffff;padding:5px)x"
    R"x( 12px;border-radius:999px;font-weight:800;font-size:11px;letter-spacing:0.6px}.jr-grid{d)x"
    R"x(isplay:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:8px 16px;background:#f8faf)x"
    R"x(c;border:1px solid #e2e8f0;border-radius:8px;padding:12px 16px;margin-bottom:14px}.jr-kv)x"
    R"x({font-size:12.5px}.jr-kv strong{color:#0f172a}.jr-table-wrap{width:100%;overflow-x:auto;)x"
    R"x(margin-bottom:14px}.jr-tbl{width:100%;border-collapse:collapse;font-size:12px}.jr-tbl th)x"
    R"x({background:#eef2ff;color:#1e1b4b;text-align:left;padding:8px 9px;border-bottom:2px soli)x"
    R"x(d #c7d2fe;font-size:11px;text-transform:uppercase;letter-spacing:0.4px}.jr-tbl td{paddin)x"
    R"x(g:7px 9px;border-bottom:1px solid #e2e8f0;color:#0f172a}.jr-tbl tfoot td{background:#f8f)x"
    R"x(afc;font-weight:800;border-top:2px solid #cbd5e1}.jr-num{text-align:right;font-variant-n)x"
    R"x(umeric:tabular-nums;white-space:nowrap}.jr-tot{background:#eef2ff;border:1.5px solid %s;)x"
    R"x(border-radius:8px;padding:12px 16px;margin-bottom:14px;display:flex;justify-content:spac)x"
    R"x(e-between;align-items:center;gap:16px}.jr-clause{font-size:11.5px;color:#334155;backgrou)x"
    R"x(nd:#f8fafc;border-left:3px solid %s;padding:10px 12px;border-radius:4px;margin-bottom:14)x"
    R"x(px}.jr-foot{display:flex;justify-content:space-between;align-items:flex-end;gap:20px;mar)x"
    R"x(gin-top:18px;padding-top:14px;border-top:1px dashed #cbd5e1}.jr-signs{display:grid;grid-)x"
    R"x(template-columns:repeat(3,minmax(0,1fr));gap:18px;margin-top:22px;text-align:center;font)x"
    R"x(-size:11.5px;color:#334155}.jr-sign-line{border-top:1px solid #64748b;padding-top:6px;ma)x"
    R"x(rgin-top:26px;font-weight:700}</style>)x";
// Eight slots: the colour for both rings, the inner circle and the arc letters' group, then the
// arc letters, the colour for both centre texts, and the centre word last.
constexpr const char* kStampFormat =
    R"x(<svg width="138" height="138" viewBox="0 0 150 150" xmlns="http://www.w3.org/2000/svg" s)x"
    R"x(tyle="display:block;transform:rotate(-8deg);opacity:0.92"><circle cx="75" cy="75" r="68")x"
    R"x( fill="none" stroke="%s" stroke-width="3.2"/><circle cx="75" cy="75" r="63" fill="none" )x"
    R"x(stroke="%s" stroke-width="1" stroke-dasharray="3,2"/><circle cx="75" cy="75" r="42" fill)x"
    R"x(="none" stroke="%s" stroke-width="1.6"/><g fill="%s" font-family="Inter,Arial,sans-serif)x"
    R"x(" font-size="8.6" font-weight="800">%s</g><text x="75" y="72" text-anchor="middle" fill=)x"
    R"x("%s" font-family="Inter,Arial,sans-serif" font-size="10.0" font-weight="900">ZENDRA LOAN)x"
    R"x(</text><text x="75" y="85" text-anchor="middle" fill="%s" font-family="Inter,Arial,sans-)x"
    R"x(serif" font-size="10.2" font-weight="900">%s</text></svg>)x";

// Only the name and brand colour are set; the crest tests rely on every other field, the logo
// included, staying at its default.
TLoanSettings Settings(std::string brand_color = "#4f46e5") {
  TLoanSettings s;
  s.institution_name = "Zendra Credit";
  s.brand_color = std::move(brand_color);
  return s;
}

// Only <, >, & and the double quote change; an apostrophe is kept, an existing entity is escaped
// again, and UTF-8 bytes above ASCII pass through untouched.
TEST(HtmlEscapeTest, EscapesMarkupCharactersAndLeavesTheRest) {
  const struct {
    const char *in, *out;
  } cases[] = {{"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
               {"&amp;", "&amp;amp;"},
               {"it's > 5", "it's &gt; 5"},
               {"", ""},
               {"Wanjir\xc5\xa9 Ltd", "Wanjir\xc5\xa9 Ltd"}};
  for (const auto& c : cases) EXPECT_EQ(F::HtmlEscape(c.in), c.out) << c.in;
}

TEST(BrandColorTest, KeepsAPlainColourAndFallsBackOtherwise) {
  const struct {
    // The stored value is trimmed; hex, rgb() and named colours are kept, while a blank value, one
    // with characters that could end the CSS declaration or the attribute, or a url() falls back
    // to #4f46e5.
    const char *stored, *used;
  } cases[] = {{"  #0f766e ", "#0f766e"},
               {"rgb(15, 118, 110)", "rgb(15, 118, 110)"},
               {"teal", "teal"},
               {"", "#4f46e5"},
               {"   ", "#4f46e5"},
               {"red;}body{display:none", "#4f46e5"},
               {"red\"><script>", "#4f46e5"},
               {"url(http://x/y)", "#4f46e5"}};
  for (const auto& c : cases) EXPECT_EQ(F::BrandColor(Settings(c.stored)), c.used) << c.stored;
}

TEST(StyleSheetTest, PutsTheColourInItsFourSlots) {
  // One colour fills all four slots of kStyleFormat.
  EXPECT_EQ(F::StyleSheet("#0f766e"),
            Fill(kStyleFormat, {"#0f766e", "#0f766e", "#0f766e", "#0f766e"}));
  // A colour that could close the declaration never reaches the style sheet.
  EXPECT_EQ(F::StyleSheet("red;}body{display:none"),
            Fill(kStyleFormat, {"#4f46e5", "#4f46e5", "#4f46e5", "#4f46e5"}));
}

// The size fills both width and height; the colour fills the gradient's first stop and the top
// bar, and an empty colour falls back to the default.
TEST(CrestHtmlTest, BuiltInCrestCarriesTheSizeAndTheBrandColour) {
  EXPECT_EQ(F::CrestHtml(Settings("#0f766e"), 58),
            Fill(kCrestFormat, {"58", "58", "#0f766e", "#0f766e"}));
  EXPECT_EQ(F::CrestHtml(Settings(""), 56), Fill(kCrestFormat, {"56", "56", "#4f46e5", "#4f46e5"}));
}

// A logo takes the crest's place as an img at the requested size; a value of only spaces counts as
// none.
TEST(CrestHtmlTest, LogoReplacesTheBuiltInCrest) {
  TLoanSettings s = Settings();
  s.logo_data_uri = "data:image/png;base64,iVBORw0KGgo=";
  EXPECT_EQ(F::CrestHtml(s, 58),
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"Institution Crest\" "
            "style=\"width:58px;height:58px;object-fit:contain;border-radius:10px;"
            "display:block\">");
  s.logo_data_uri = "   ";
  EXPECT_NE(F::CrestHtml(s, 58).find("<svg"), std::string::npos) << "a blank logo is no logo";
}

// Quotes in the logo are escaped, so the value cannot leave the src attribute.
TEST(CrestHtmlTest, LogoCannotEndItsAttribute) {
  TLoanSettings s = Settings();
  s.logo_data_uri = "x\" onerror=\"alert(1)";
  const std::string html = F::CrestHtml(s, 40);
  EXPECT_EQ(html.find("onerror=\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"x&quot; onerror=&quot;alert(1)\""), std::string::npos) << html;
}

TEST(BarcodeSvgTest, DrawsTwoBarsPerByte) {
  auto svg = [](const std::string& width, const std::string& bars, const std::string& caption_x,
                const std::string& caption) {
    return "<svg width=\"" + width + "\" height=\"44\" viewBox=\"0 0 " + width +
           " 44\" style=\"display:block\" xmlns=\"http://www.w3.org/2000/svg\">" + bars +
           "<text x=\"" + caption_x +
           "\" y=\"41\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"8.5\" "
           "fill=\"#334155\">" +
           caption + "</text></svg>";
  };
  // One bar, 28 high from y 4.
  auto bar = [](int x, int width) {
    return "<rect x=\"" + std::to_string(x) + "\" y=\"4\" width=\"" + std::to_string(width) +
           "\" height=\"28\" fill=\"#0f172a\"/>";
  };
  // Each byte draws a bar byte mod 3 + 1 wide, a gap of 2, a bar 2 wide if bit 2 is set or 1 if
  // not, then a gap of 3; bars start at x 8 and 8 more follow, so A gives 8 + 3 + 2 + 1 + 3 + 8 =
  // 25, with the caption at half the width rounded down, 12.
  EXPECT_EQ(F::BarcodeSvg(""), svg("16", "", "8", ""));
  // 'A' = 65: 65 mod 3 = 2, bit 2 clear.
  EXPECT_EQ(F::BarcodeSvg("A"), svg("25", bar(8, 3) + bar(13, 1), "12", "A"));
  // 'D' = 68: 68 mod 3 = 2, bit 2 set, so its second bar is 2 wide.
  EXPECT_EQ(F::BarcodeSvg("AD"),
            svg("35", bar(8, 3) + bar(13, 1) + bar(17, 3) + bar(22, 2), "17", "AD"));
  // '<' = 60: 60 mod 3 = 0, bit 2 set; the caption is escaped.
  EXPECT_EQ(F::BarcodeSvg("<"), svg("24", bar(8, 1) + bar(11, 2), "12", "&lt;"));
  // U+00E9 is the bytes 195 (mod 3 = 0, bit 2 clear) and 169 (mod 3 = 1, bit 2 clear).
  EXPECT_EQ(F::BarcodeSvg("\xc3\xa9"),
            svg("31", bar(8, 1) + bar(11, 1) + bar(15, 2) + bar(19, 1), "15", "\xc3\xa9"));
}

// A top-arc letter, set above the centre at y 26.2 and turned by the angle about the stamp centre
// 75,75.
std::string TopLetter(const std::string& angle, const std::string& letter) {
  return "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate(" + angle +
         " 75 75)\">" + letter + "</text>";
}

// Bottom-arc counterpart, set below the centre at y 130.8.
std::string BottomLetter(const std::string& angle, const std::string& letter) {
  return "<text x=\"75\" y=\"130.8\" text-anchor=\"middle\" transform=\"rotate(" + angle +
         " 75 75)\">" + letter + "</text>";
}

TEST(StampSvgTest, FrameCarriesTheColourAndTheCentreWord) {
  const std::string stamp = F::StampSvg(Settings("#0f766e"), "2025-03-14", "  paid ");
  // The arc letters are cut out between their group's tags so the rest of the stamp can be
  // compared exactly with the format.
  const std::string arcs = Between(stamp, "font-weight=\"800\">", "</g>");
  ASSERT_FALSE(arcs.empty());
  const std::string c = "#0f766e";
  // The centre word is trimmed and upper-cased.
  EXPECT_EQ(stamp, Fill(kStampFormat, {c, c, c, c, arcs, c, c, "PAID"}));

  const struct {
    const char *word, *shown;
  } words[] = {{"", "VERIFIED"}, {"   ", "VERIFIED"}, {"cleared", "CLEARED"}, {"<b>", "&lt;B&gt;"}};
  for (const auto& w : words) {
    const std::string s = F::StampSvg(Settings(""), "2025-03-14", w.word);
    EXPECT_NE(
        s.find("font-size=\"10.2\" font-weight=\"900\">" + std::string(w.shown) + "</text></svg>"),
        std::string::npos)
        << w.word;
    // An empty brand colour falls back to the default stroke.
    EXPECT_NE(s.find("stroke=\"#4f46e5\""), std::string::npos);
  }
}

TEST(StampSvgTest, ShortNameIsSpacedAtTheCappedStepAroundTheTop) {
  // Two letters: step 196 / 1 is capped at 7.2, so they stand at -3.6 and +3.6 degrees.
  TLoanSettings s = Settings();
  // Surrounding spaces are trimmed and letters upper-cased before spacing.
  s.institution_name = "  ab ";
  const std::string ab = F::StampSvg(s, "2025-03-14", "PAID");
  EXPECT_NE(ab.find(TopLetter("-3.60", "A") + TopLetter("3.60", "B")), std::string::npos);
  EXPECT_EQ(Count(ab, "y=\"26.2\""), 2u);

  // Spaces take a place on the arc but get no element.
  s.institution_name = "A B";
  // Three places at the capped step of 7.2 put A at -7.2, the space at 0 with no element, and B at
  // +7.2.
  const std::string spaced = F::StampSvg(s, "2025-03-14", "PAID");
  EXPECT_NE(spaced.find(TopLetter("-7.20", "A") + TopLetter("7.20", "B")), std::string::npos);
  EXPECT_EQ(Count(spaced, "y=\"26.2\""), 2u);

  s.institution_name = "A&B";
  // An empty date and word still draw the name; the & stands at the middle of three places, 0.00,
  // escaped.
  EXPECT_NE(F::StampSvg(s, "", "").find(TopLetter("0.00", "&amp;")), std::string::npos);
}

TEST(StampSvgTest, LongNameIsCutTo34CharactersAndTrimmedAgain) {
  TLoanSettings s = Settings();
  s.institution_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  const std::string cut = F::StampSvg(s, "2025-03-14", "PAID");
  EXPECT_EQ(Count(cut, "y=\"26.2\""), 34u);
  // 34 letters: step 196 / 33, so the arc runs from -98 to +98 degrees.
  EXPECT_NE(cut.find(TopLetter("-98.00", "A")), std::string::npos);
  EXPECT_NE(cut.find(TopLetter("98.00", "7")), std::string::npos) << "34th character last";
  // 8 would be the 35th character, so its absence shows the cut.
  EXPECT_EQ(cut.find(">8</text>"), std::string::npos);

  // The cut leaves a trailing space, which goes: 33 letters at a step of 196 / 32 = 6.125.
  s.institution_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG XYZ";
  const std::string trimmed = F::StampSvg(s, "2025-03-14", "PAID");
  EXPECT_EQ(Count(trimmed, "y=\"26.2\""), 33u);
  // Angles print with two decimals: -98 + 6.125 = -91.875 shows as -91.88, then -85.75.
  EXPECT_NE(
      trimmed.find(TopLetter("-98.00", "A") + TopLetter("-91.88", "B") + TopLetter("-85.75", "C")),
      std::string::npos);
  EXPECT_NE(trimmed.find(TopLetter("98.00", "G")), std::string::npos);
}

TEST(StampSvgTest, BottomArcShowsTheDateWithoutItsTime) {
  // Leading spaces go and the time after the date is dropped.
  const std::string stamp = F::StampSvg(Settings(), "  2025-03-14 10:22:05", "PAID");
  // "OFFICIAL CREDIT * 2025-03-14": 28 places, 3 of them spaces; step 136 / 27.
  EXPECT_EQ(Count(stamp, "y=\"130.8\""), 25u);
  // The bottom arc runs the other way, from +68 down to -68, so the first letter is at 68.00 and
  // the last at -68.00.
  EXPECT_NE(stamp.find(BottomLetter("68.00", "O")), std::string::npos);
  // The star is place index 16: 68 − 16 × 136 / 27 = −12.59.
  EXPECT_NE(stamp.find(BottomLetter("-12.59", "&#8226;")), std::string::npos);
  EXPECT_NE(stamp.find(BottomLetter("-68.00", "4")), std::string::npos);
  EXPECT_EQ(stamp.find(">:<"), std::string::npos);
  EXPECT_EQ(stamp.find("*"), std::string::npos) << "the star is drawn as a bullet";
}

TEST(StampSvgTest, MultiByteLetterStaysWholeAtTheMiddleOfItsPlaces) {
  TLoanSettings s = Settings();
  s.institution_name =
      "\xc3\x89"
      "a";  // U+00C9 then 'a': three bytes, three places
  const std::string stamp = F::StampSvg(s, "2025-03-14", "PAID");
  // Places at -7.2, 0 and +7.2; the two-byte letter stands between its two.
  EXPECT_NE(stamp.find(TopLetter("-3.60", "\xc3\x89") + TopLetter("7.20", "A")), std::string::npos)
      << stamp;
  // Places are counted per byte, but each letter gets one element, so three places give two; the
  // lower-case a is upper-cased.
  EXPECT_EQ(Count(stamp, "y=\"26.2\""), 2u);
}

}  // namespace
}  // namespace zendra::documents
