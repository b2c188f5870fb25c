#pragma once
// The management UI's files: a file server over the embedded tree, and the
// single-page-application handler in front of it.
#include <string>
#include <string_view>

#include "http/exchange.hpp"
#include "http/file_tree.hpp"

namespace brivex::http {

/// The content type for a file name's extension; empty when unknown.
std::string_view contentTypeByExtension(std::string_view name);

/// Whether an Accept-Encoding value admits gzip.
bool acceptsGzip(std::string_view acceptEncoding);

/// Serves the files of one tree (the UI's `dist` directory).
class StaticFiles {
 public:
  explicit StaticFiles(FileTree tree) : tree_(std::move(tree)) {}

  /// The single-page-application handler: "/" and existing names go to the file
  /// server as they are; every other path is answered as "/" (the index document).
  void spaHandler(Exchange& exchange) const;

  /// The file server for the decoded request path `path`: content types, ranges,
  /// conditional requests, the index.html and directory redirects, gzip variants.
  void serveFile(Exchange& exchange, const std::string& path) const;

 private:
  void serveContent(Exchange& exchange, const EmbeddedFile& file) const;
  void listDirectory(Exchange& exchange, std::string_view dir) const;

  FileTree tree_;
};

}  // namespace brivex::http
