#include "api/json_body.hpp"

#include <boost/json/stream_parser.hpp>

namespace brivex::api {

Result<boost::json::value> parseFirstValue(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  // A number at the very end is complete only once the parser knows nothing follows.
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return fail(Error("invalid JSON: " + ec.message()));
  if (!parser.done()) return fail(Error("invalid JSON: unexpected end of input"));
  return parser.release();
}

}  // namespace brivex::api
