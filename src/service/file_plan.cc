#include "service/file_plan.h"

#include <utility>
#include <vector>

#include "service/conditional.h"

namespace service {
namespace {

FilePlan refused(std::string message, std::optional<std::int64_t> unsatisfiedSize = {}) {
  FilePlan plan;
  plan.kind = FilePlan::Kind::Refused;
  plan.status = 416;
  plan.message = std::move(message);
  plan.unsatisfiedSize = unsatisfiedSize;
  return plan;
}

// The ranges worth a partial reply, or none when the file is better sent whole.
// The request is judged as asked: more bytes than the file holds, or a multipart reply as asked
// larger than the file, is an attack or a confused client, and gets the file whole. Only then are
// the ranges coalesced.
std::vector<ByteRange> rangesToSend(const RangeRequest& asked, const FileFacts& facts) {
  if (asked.ranges.size() == 1) return asked.ranges;
  if (asked.ranges.size() <= 1) return {};
  const auto askedTotal = totalLength(asked.ranges);
  if (!askedTotal || *askedTotal > facts.size) return {};
  const auto askedLength =
      multipartLength(asked.ranges, facts.contentType.size(), facts.size, kBoundaryLength);
  if (!askedLength || *askedLength > facts.size) return {};
  return coalesceRanges(asked.ranges);
}

}  // namespace

FilePlan planFileReply(const Request& request, const FileFacts& facts,
                       std::string (*makeBoundary)()) {
  FilePlan plan;
  switch (evaluatePreconditions(request, facts.modified)) {
    case Precondition::Failed:
      plan.kind = FilePlan::Kind::PreconditionFailed;
      plan.status = 412;
      return plan;
    case Precondition::NotModified:
      plan.kind = FilePlan::Kind::NotModified;
      plan.status = 304;
      return plan;
    case Precondition::Proceed:
      break;
  }
  plan.range = {0, facts.size};
  const std::string* range = request.headers.find("Range");
  if (range == nullptr || range->empty() || !ifRangeAllows(request, facts.modified)) return plan;

  const RangeRequest asked = parseByteRanges(*range, facts.size);
  if (asked.outcome == RangeRequest::Outcome::Invalid) return refused("invalid range");
  if (asked.outcome == RangeRequest::Outcome::NoOverlap && facts.size > 0) {
    return refused("invalid range: failed to overlap", facts.size);
  }
  std::vector<ByteRange> ranges = rangesToSend(asked, facts);
  if (ranges.size() == 1) {
    plan.kind = FilePlan::Kind::OneRange;
    plan.status = 206;
    plan.range = ranges.front();
    return plan;
  }
  // Past kMaxRanges once coalesced the file goes whole as well: the cap counts what the reply
  // holds while it is sent, its parts; the list as asked is bounded by the header limit and gone
  // before the reply starts.
  if (ranges.size() <= 1 || ranges.size() > kMaxRanges) return plan;
  std::string boundary = makeBoundary();
  auto layout = MultipartLayout::make(std::move(ranges), facts.contentType, facts.size, boundary);
  // No larger than the layout as asked, so no larger than the file; checked all the same.
  if (!layout || layout->length() > facts.size) return plan;
  plan.kind = FilePlan::Kind::Multipart;
  plan.status = 206;
  plan.multipart = std::move(layout);
  plan.boundary = std::move(boundary);
  return plan;
}

}  // namespace service
