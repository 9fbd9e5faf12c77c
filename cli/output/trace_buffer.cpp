/*
 * Collects trace operations under a mutex and formats them later: Add appends to three parallel
 * stores, and TakeLines swaps all three out together, because a record's offsets fit only the
 * stores it was added with.
 */
#include "cli/output/trace_buffer.h"

#include "platform/utf8.h"

namespace sorv::cli {

void TraceBuffer::Add(const AuxTrace& t) {
    std::lock_guard lock(mutex_);
    size_t text = kNoText;
    // Events and failures are rare: only they cost an allocation.
    if (!t.event.empty() || t.status != GFX_OK) {
        text = texts_.size();
        texts_.push_back(t.event.empty() ? std::wstring(t.errorText) : FromUtf8(t.event));
    }
    // The offset is taken before the bytes are appended: after 16 stored bytes, a 4-byte operation
    // gets first 16 and count 4. Only the kind pointer is kept, so its string must outlive the
    // record.
    records_.push_back({t.timeMs, t.kind, t.address, t.length, t.status, t.errorCode, bytes_.size(),
                        t.bytes.size(), text});
    bytes_.insert(bytes_.end(), t.bytes.begin(), t.bytes.end());
}

std::string TraceBuffer::TakeLines() {
    std::vector<Record> records;
    std::vector<uint8_t> bytes;
    std::vector<std::wstring> texts;
    {
        std::lock_guard lock(mutex_);
        records.swap(records_);
        bytes.swap(bytes_);
        texts.swap(texts_);
    }
    std::string lines;
    for (const Record& r : records) {
        AuxTrace t{r.timeMs,
                   r.kind,
                   r.address,
                   r.length,
                   std::span<const uint8_t>(bytes.data() + r.first, r.count),
                   r.status,
                   r.errorCode};
        std::string event;
        // An empty kind marks an event; otherwise the stored text is a failure's.
        if (r.text != kNoText && r.kind[0] == '\0') {
            event = ToUtf8(texts[r.text]);
            t.event = event;
        } else if (r.text != kNoText) {
            t.errorText = texts[r.text];
        }
        lines += TraceLine(t);
    }
    return lines;
}

}  // namespace sorv::cli
