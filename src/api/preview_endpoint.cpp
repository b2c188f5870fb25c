/*
 * Renders a sample order the way a job is rendered, then reads the job's bytes back as lines for
 * the browser. The request is checked step by step, each failure answering at once. A layout
 * function then turns the sample into a document, FromDataArray encodes it, with the stored logo
 * if asked for, and PreviewLines decodes the result using the same printer family. The logo cache
 * is the state kept between requests, apart from the sample, which is parsed once.
 */
#include "api/preview_endpoint.hpp"

#include <boost/json/parse.hpp>

#include "api/endpoint_steps.hpp"
#include "config/config_service.hpp"
#include "escpos/document.hpp"
#include "escpos/preview.hpp"
#include "order/order.hpp"
#include "order/receipt_layout.hpp"
#include "order/staff_layout.hpp"

namespace brivex::api {

namespace {

// The widths the configuration form accepts.
constexpr std::int64_t kMinPaperWidth = 40;
// Both limits are inclusive. The error text in preview() spells out 40 and 120, so a change here
// must be made there too.
constexpr std::int64_t kMaxPaperWidth = 120;

// The sums agree: two burgers at 9.5 plus 1 for cheese make 21, and 4.5, 1.8 and 6.5 bring it to
// the 33.8 of totalPrice; keep them in step when editing items. The accented letters and the euro
// sign make the effect of the character settings visible.
constexpr std::string_view kSampleOrder = R"({
  "_id": "sample-order", "orderNum": 1042, "orderType": "Takeaway", "totalPrice": 33.8,
  "name": "Søren", "note": "Hauptstraße 7, 5,00 €",
  "status": "INPROGRESS", "createdAt": "2025-01-15T12:30:00Z",
  "items": [
    {"product": {"_id": "p1", "name": "Classic Burger"}, "name": "Classic Burger", "quantity": 2,
     "price": 9.5, "cost": 3,
     "modifiers": [{"modifierId": "m1", "name": "Extra cheese", "price": 1, "quantity": 1}]},
    {"product": {"_id": "p2", "name": "Sweet potato fries"}, "name": "Sweet potato fries", "quantity": 1,
     "price": 4.5, "cost": 1, "modifiers": null},
    {"product": {"_id": "p3", "name": "Lemonade"}, "name": "Lemonade", "quantity": 1,
     "price": 1.8, "cost": 0.4, "modifiers": null},
    {"product": {"_id": "p4", "name": "Crème brûlée"}, "name": "Crème brûlée", "quantity": 1,
     "price": 6.5, "cost": 2, "modifiers": null}
  ],
  "restaurant": {"_id": "r1", "businessName": "Sample Diner", "name": "Sample Diner",
                 "address": "Main Street 1", "city": "Springfield", "currency": "EUR",
                 "phone": "+49 30 1234", "email": "hello@example.com", "vat": 19}
})";

struct PreviewRequest {
  // A body without paperWidth leaves 0 here, which the range check refuses.
  std::int64_t PaperWidth = 0;
  std::string Purpose;
  std::string Characters;
  std::string PrinterFamily;
  bool Logo = false;
  std::int64_t LogoDots = 0;
  template <class V>
  void describe(V& v) {
    v("paperWidth", PaperWidth);
    v("purpose", Purpose);
    v("characters", Characters);
    v("printerFamily", PrinterFamily);
    v("logo", Logo);
    v("logoDots", LogoDots);
  }
};

struct PreviewLineReply {
  std::string Text;
  bool Bold = false;
  bool DoubleWidth = false;
  bool DoubleHeight = false;
  bool Inverted = false;
  std::string Align;
  /// Of a raster line: the dots as a PNG data URL (the text is empty).
  std::string Image = {};
  // Zero on text lines, where omitEmpty then leaves the image keys out of the JSON.
  std::int64_t ImageWidth = 0;
  std::int64_t ImageHeight = 0;
  template <class V>
  void describe(V& v) {
    v("text", Text);
    v("bold", Bold);
    v("doubleWidth", DoubleWidth);
    v("doubleHeight", DoubleHeight);
    v("inverted", Inverted);
    v("align", Align);
    v("image", Image, json::omitEmpty);
    v("imageWidth", ImageWidth, json::omitEmpty);
    v("imageHeight", ImageHeight, json::omitEmpty);
  }
};

struct PreviewReply {
  std::int64_t Width = 0;
  std::vector<PreviewLineReply> Lines;
  bool Cut = false;
  template <class V>
  void describe(V& v) {
    v("width", Width);
    v("lines", Lines);
    v("cut", Cut);
  }
};

const order::Order& sampleOrder() {
  // Parsed once; the text is fixed, so a failure here is a defect of this file.
  static const order::Order sample = [] {
    auto parsed = json::unmarshal<order::Order>(kSampleOrder);
    // Text that does not parse gives an empty order, so a broken sample shows up as a bare preview
    // and not as an error.
    return parsed ? *parsed : order::Order{};
  }();
  return sample;
}

// Maps the decoder's alignment number to the name sent to the browser; numbers other than 1 and 2
// count as left.
std::string alignName(int align) {
  switch (align) {
    case 1:
      return "center";
    case 2:
      return "right";
    default:
      return "left";
  }
}

}  // namespace

void PreviewEndpoint::addRoutes(Routes& routes) {
  // Only a group with a configuration store can read the logo, and that read may block; without
  // one the work stays in memory and runs as a quick handler.
  if (configs_) {
    routes.blocking("/api/printer/preview", [this](Exchange& ex) { preview(ex); });
  } else {
    routes.quick("/api/printer/preview", [this](Exchange& ex) { preview(ex); });
  }
}

void PreviewEndpoint::preview(Exchange& ex) {
  if (refuseMethod(ex, {"POST"})) return;
  auto request = decodeBody<PreviewRequest>(ex);
  if (!request) return;
  if (request->PaperWidth < kMinPaperWidth || request->PaperWidth > kMaxPaperWidth) {
    jsonError(ex.reply, "paperWidth must be between 40 and 120", http::status::bad_request);
    return;
  }
  if (request->Purpose != "receipt" && request->Purpose != "staff") {
    jsonError(ex.reply, "purpose must be \"receipt\" or \"staff\"", http::status::bad_request);
    return;
  }

  // Refuses unknown names before anything is rendered; the resulting family is needed twice, for
  // encoding and for decoding.
  auto characters = escpos::characterSettingsFrom(request->Characters, request->PrinterFamily);
  if (!characters) {
    jsonError(ex.reply, characters.error().message(), http::status::bad_request);
    return;
  }

  // Built exactly as the order router builds a job for a printer with these settings.
  const auto document = request->Purpose == "staff" ? order::formatStaffPrint(sampleOrder())
                                                    : order::formatReceiptPrint(sampleOrder(), request->PaperWidth);
  // The paper width from the request is not the number of characters per line; the decoder and the
  // reply's width both use this converted count.
  const std::int64_t columns = escpos::lineWidthForPaper(request->PaperWidth);
  PreviewReply reply;
  reply.Width = columns;
  escpos::RenderOptions render{*characters, false, nullptr};
  // A staff print, or a group without a store, ignores the logo request, and then logoDots is not
  // checked either.
  if (request->Logo && request->Purpose == "receipt" && configs_) {
    if (request->LogoDots < 0 || request->LogoDots > 2048) {
      jsonError(ex.reply, "logoDots must be between 0 and 2048", http::status::bad_request);
      return;
    }
    auto png = configs_->LoadLogo();
    if (!png) return internalError(ex.reply, png.error());
    // The load can succeed with no logo stored; render.logo then stays null and the receipt is
    // previewed without one.
    if (*png) render.logo = logos_.commands(**png, escpos::logoDotsFor(request->PaperWidth, request->LogoDots));
  }
  const std::string job = escpos::FromDataArray(document, render);
  // The family must match the one the job was encoded with, since it decides how the bytes are
  // read back.
  for (auto& line : escpos::PreviewLines(job, columns, characters->family)) {
    if (line.kind == escpos::PreviewLine::Kind::Image) {
      PreviewLineReply image;
      image.Align = alignName(line.align);
      image.Image = escpos::rasterDataUrl(line.raster);
      image.ImageWidth = static_cast<std::int64_t>(line.raster.widthDots);
      image.ImageHeight = static_cast<std::int64_t>(line.raster.rows);
      reply.Lines.push_back(std::move(image));
      continue;
    }
    // What is neither image nor text adds no line and only marks the paper as cut.
    if (line.kind != escpos::PreviewLine::Kind::Text) {
      reply.Cut = true;
      continue;
    }
    reply.Lines.push_back(PreviewLineReply{std::move(line.glyphs), line.bold, line.doubleWidth, line.doubleHeight,
                                           line.inverted, alignName(line.align)});
  }
  jsonResponse(ex.reply, reply);
}

}  // namespace brivex::api
