#include "tools/simagent/Responder.h"

#include <algorithm>

namespace vanta::sim {

namespace {

constexpr std::int64_t kVersion1 = 0;
constexpr std::int64_t kVersion2c = 1;
constexpr std::int64_t kNoSuchName = 2;
constexpr std::int64_t kTooBig = 1;
// GETBULK answers stop growing near one Ethernet frame, as agents usually keep them.
constexpr std::size_t kBulkBudget = 1400;
// A bound on the bindings of one request, so a tiny datagram cannot make us write a huge answer.
constexpr std::size_t kMaxBindings = 2048;

struct RequestBinding {
  Oid oid;
  std::span<const std::uint8_t> oidContent;
  Tlv value;
};

// One binding of the response: an entry of the recording when found, else the request's OID with an
// exception (v2c) or with the value it came with (v1 error replies echo the request).
struct Answer {
  const Entry* entry = nullptr;
  const RequestBinding* request = nullptr;
  std::uint8_t exception = 0;
};

struct Request {
  std::int64_t version = 0;
  std::span<const std::uint8_t> community;
  std::uint8_t pduType = 0;
  std::int64_t requestId = 0;
  std::int64_t nonRepeaters = 0;
  std::int64_t maxRepetitions = 0;
  std::span<RequestBinding> bindings;  // the first bindings of store
  // Kept from request to request: decoding into a binding reuses its OID's buffer.
  std::vector<RequestBinding> store;
};

bool Decode(std::span<const std::uint8_t> datagram, Request& req) {
  req.bindings = {};
  BerReader top(datagram);
  Tlv message;
  if (!top.Expect(kSequence, message) || !top.AtEnd()) return false;
  BerReader fields(message.content);
  Tlv community;
  Tlv pdu;
  if (!fields.ReadInteger(req.version) || !fields.Expect(kOctetString, community) ||
      !fields.Next(pdu) || !fields.AtEnd()) {
    return false;
  }
  req.community = community.content;
  req.pduType = pdu.tag;
  BerReader pduFields(pdu.content);
  Tlv list;
  if (!pduFields.ReadInteger(req.requestId) || !pduFields.ReadInteger(req.nonRepeaters) ||
      !pduFields.ReadInteger(req.maxRepetitions) || !pduFields.Expect(kSequence, list) ||
      !pduFields.AtEnd()) {
    return false;
  }
  BerReader bindings(list.content);
  std::size_t count = 0;
  while (!bindings.AtEnd()) {
    if (count == kMaxBindings) return false;
    Tlv vb;
    if (!bindings.Expect(kSequence, vb)) return false;
    BerReader parts(vb.content);
    Tlv oid;
    if (count == req.store.size()) req.store.emplace_back();
    RequestBinding& b = req.store[count];
    if (!parts.Expect(kObjectId, oid) || !DecodeOid(oid.content, b.oid) || !parts.Next(b.value) ||
        !parts.AtEnd()) {
      return false;
    }
    b.oidContent = oid.content;
    ++count;
  }
  req.bindings = {req.store.data(), count};
  return true;
}

void WriteValue(BerWriter& out, const Entry& e, double age) {
  if (!e.counting) {
    out.Bytes(e.tag, e.content);
  } else if (e.tag == kInteger) {
    out.Integer(e.tag, static_cast<std::int32_t>(static_cast<std::uint32_t>(e.CountAt(age))));
  } else {
    out.Unsigned(e.tag, e.CountAt(age));
  }
}

void WriteBinding(BerWriter& out, const Answer& a, double age) {
  const std::size_t mark = out.Mark();
  if (a.entry != nullptr) {
    WriteValue(out, *a.entry, age);
    out.Bytes(kObjectId, a.entry->oidContent);
  } else {
    if (a.exception != 0) {
      out.Null(a.exception);
    } else {
      out.Bytes(a.request->value.tag, a.request->value.content);
    }
    out.Bytes(kObjectId, a.request->oidContent);
  }
  out.Wrap(kSequence, mark);
}

void WriteMessage(BerWriter& out, const Request& req, std::int64_t status, std::int64_t index,
                  const std::vector<Answer>& answers, double age) {
  const std::size_t message = out.Mark();
  const std::size_t pdu = out.Mark();
  const std::size_t list = out.Mark();
  for (auto it = answers.rbegin(); it != answers.rend(); ++it) WriteBinding(out, *it, age);
  out.Wrap(kSequence, list);
  out.Integer(kInteger, index);
  out.Integer(kInteger, status);
  out.Integer(kInteger, req.requestId);
  out.Wrap(kGetResponse, pdu);
  out.Bytes(kOctetString, req.community);
  out.Integer(kInteger, req.version);
  out.Wrap(kSequence, message);
}

std::size_t EstimatedSize(const Entry& e) { return e.oidContent.size() + e.content.size() + 16; }

}  // namespace

bool Responder::Respond(std::span<const std::uint8_t> datagram, double age, BerWriter& out) const {
  out.Reset();
  // Reused by every request on this thread, so that a request allocates nothing once the
  // buffers have grown: per-request allocations were a good part of the agent's own CPU.
  thread_local Request req;
  thread_local std::vector<Answer> answers;
  answers.clear();
  if (!Decode(datagram, req)) return false;
  if (req.version != kVersion1 && req.version != kVersion2c) return false;
  if (!std::equal(req.community.begin(), req.community.end(), community_.begin(),
                  community_.end())) {
    return false;
  }
  const bool v1 = req.version == kVersion1;
  std::int64_t status = 0;
  std::int64_t index = 0;

  auto fail = [&](std::size_t i) {
    // SNMPv1 answers a missing object with noSuchName and the request's own bindings.
    status = kNoSuchName;
    index = static_cast<std::int64_t>(i) + 1;
  };

  switch (req.pduType) {
    case kGetRequest:
      for (std::size_t i = 0; i < req.bindings.size() && status == 0; ++i) {
        const Entry* e = recording_.Find(req.bindings[i].oid);
        if (e != nullptr && v1 && e->tag == kCounter64) e = nullptr;
        if (e == nullptr && v1) fail(i);
        answers.push_back({e, &req.bindings[i], kNoSuchObject});
      }
      break;
    case kGetNextRequest:
      for (std::size_t i = 0; i < req.bindings.size() && status == 0; ++i) {
        const Entry* e = recording_.Next(req.bindings[i].oid, v1);
        if (e == nullptr && v1) fail(i);
        answers.push_back({e, &req.bindings[i], kEndOfMibView});
      }
      break;
    case kGetBulkRequest: {
      if (v1) return false;  // not an SNMPv1 PDU
      const std::size_t count = req.bindings.size();
      const std::size_t nonRep = static_cast<std::size_t>(
          std::clamp<std::int64_t>(req.nonRepeaters, 0, static_cast<std::int64_t>(count)));
      const std::int64_t maxRep = std::clamp<std::int64_t>(req.maxRepetitions, 0, kMaxBindings);
      std::size_t budget = 0;
      for (std::size_t i = 0; i < nonRep; ++i) {
        const Entry* e = recording_.Next(req.bindings[i].oid, false);
        answers.push_back({e, &req.bindings[i], kEndOfMibView});
        if (e != nullptr) budget += EstimatedSize(*e);
      }
      std::vector<const Oid*> cursor;
      for (std::size_t i = nonRep; i < count; ++i) cursor.push_back(&req.bindings[i].oid);
      for (std::int64_t r = 0; r < maxRep && !cursor.empty(); ++r) {
        // Always answer the first repetition in full; later ones only while they fit.
        if (r > 0 && budget > kBulkBudget) break;
        if (answers.size() + cursor.size() > kMaxBindings) break;
        bool any = false;
        for (std::size_t k = 0; k < cursor.size(); ++k) {
          const Entry* e = recording_.Next(*cursor[k], false);
          answers.push_back({e, &req.bindings[nonRep + k], kEndOfMibView});
          if (e != nullptr) {
            cursor[k] = &e->oid;
            budget += EstimatedSize(*e);
            any = true;
          }
        }
        if (!any) break;
      }
      break;
    }
    default:
      return false;
  }

  if (status != 0) {
    answers.clear();
    for (const RequestBinding& b : req.bindings) answers.push_back({nullptr, &b, 0});
  }
  WriteMessage(out, req, status, index, answers, age);
  if (out.Overflowed()) {
    out.Reset();
    WriteMessage(out, req, kTooBig, 0, {}, age);
  }
  return true;
}

}  // namespace vanta::sim
