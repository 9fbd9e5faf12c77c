/*
 * Each trace's bytes go to the end of one shared vector and its record keeps an offset and a
 * count, which stay right when that vector grows; taking swaps both vectors out under the lock and
 * formats without it.
 */
#include "cli/trace_buffer.h"

#include "cli/context.h"

namespace sorv::cli {

void TraceBuffer::Add(const AuxTrace& t) {
    std::lock_guard lock(mutex_);
    // bytes_.size() is read before the insert below, so it is this record's first byte.
    records_.push_back(
        {t.timeMs, t.kind, t.address, t.length, t.status, bytes_.size(), t.bytes.size()});
    bytes_.insert(bytes_.end(), t.bytes.begin(), t.bytes.end());
}

std::string TraceBuffer::TakeLines() {
    std::vector<Record> records;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(mutex_);
        records.swap(records_);
        bytes.swap(bytes_);
    }
    std::string lines;
    for (const Record& r : records) {
        lines += TraceLine({r.timeMs, r.kind, r.address, r.length,
                            std::span<const uint8_t>(bytes.data() + r.first, r.count), r.status});
    }
    return lines;
}

}  // namespace sorv::cli
