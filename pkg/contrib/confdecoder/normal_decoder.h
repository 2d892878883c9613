#pragma once
// The decoder of configuration files: decodes YAML and JSON files into the tree and passes
// over editor leftovers (backup files ending in "~", swap files ending in "swp", hidden
// files) and files without an extension, so that they do not break the start.

#include <functional>
#include <string_view>

#include "pkg/config/source.h"
#include "pkg/encoding/codec.h"

namespace ravelin::confdecoder {

// Decodes `item` with the codec registered under its format (exact name), whose top level
// must be a mapping; a document holding nothing leaves the tree empty. A format that no
// codec has fails with "unsupported key: <key> format: <format>".
Result<void> NormalDecoder(const config::KeyValue& item, encoding::Map* tree);

// The same rules with the codecs that `lookup` finds.
using CodecLookup = std::function<const encoding::Codec*(std::string_view name)>;
Result<void> DecodeWith(const CodecLookup& lookup, const config::KeyValue& item,
                        encoding::Map* tree);

}  // namespace ravelin::confdecoder
