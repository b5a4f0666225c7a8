// The element nesting of an XML text as rapidxml reads it without parse flags,
// measured without recursion before rapidxml (which recurses once per open
// element) is handed a text from another process. Used by the XML to JSON
// conversion. Stateless; any thread.
#pragma once

#include <cstddef>

namespace trellis {

// True when `text`, `length` bytes followed by a NUL, nests elements at most
// `maxDepth` deep.
// False when it nests deeper, or when its markup (tags, attribute quoting,
// comments, CDATA, declarations, processing instructions) breaks off the way
// rapidxml would reject it. True does not promise that rapidxml accepts the
// text (a bad character reference is left to it), only that rapidxml reading
// it never goes deeper than `maxDepth` elements.
bool nestingWithin(const char* text, std::size_t length, int maxDepth);

}  // namespace trellis
