/*
 * Reads the usage log and adds up the current month's records, overall and by day, feature,
 * provider and model. Each line is fed to an event-driven reader that fills a record without
 * building the whole JSON value first. A line it rejects is skipped, so one damaged line does not
 * cost the rest of the summary. The summary drops each record's metadata, while parse_usage_line
 * keeps it. Durations and token sums stop at their largest value and do not wrap.
 */
#include "ai/providers/usage_summary.hpp"

#include <array>
#include <limits>
#include <map>

#include "ai/providers/usage_days.hpp"
#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::providers {

namespace {

// The order carries meaning three times over: it is the bit number in `seen_`, the index into
// kFieldNames and the position of a value when a record is written as an array. A new field has to
// go into both lists at the same place.
enum Field : int {
    kId, kOperationId, kCreatedAt, kProvider, kModel, kSecondaryModel, kFeature, kStage, kStatus, kDurationMs,
    kInputTokens, kOutputTokens, kTotalTokens, kCachedTokens, kReasoningTokens, kEstimatedCostUsd, kPricingSource,
    kProvenanceId, kMetadata, kFieldCount,
};
// Marks a key that is not part of the record; its value is skipped.
constexpr int kIgnored = -1;

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id", "operationId", "createdAt", "provider", "model", "secondaryModel", "feature", "stage", "status",
    "durationMs", "inputTokens", "outputTokens", "totalTokens", "cachedTokens", "reasoningTokens",
    "estimatedCostUsd", "pricingSource", "provenanceId", "metadata",
};

// Must not be called with kIgnored, as a shift by -1 is undefined. The 19 fields fit into 32 bits.
constexpr std::uint32_t bit(int field) { return 1u << field; }
// Fields not listed here may be absent or null. `metadata` has to be present, but its value may be
// of any type, null included.
constexpr std::uint32_t kRequired = bit(kId) | bit(kOperationId) | bit(kCreatedAt) | bit(kProvider) | bit(kModel) |
                                    bit(kFeature) | bit(kStage) | bit(kStatus) | bit(kDurationMs) | bit(kMetadata);

int field_of(std::string_view key) {
    for (int i = 0; i < kFieldCount; ++i)
        if (kFieldNames[static_cast<std::size_t>(i)] == key) return i;
    return kIgnored;
}

// Digits only: an empty text, a sign, a point or an exponent gives nothing, and so does a number
// too large for the type.
std::optional<UsageDuration> parse_u128_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    const UsageDuration max = ~UsageDuration(0);
    UsageDuration value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, as the product could wrap unnoticed. If the maximum were 255,
        // value 25 with digit 5 would pass (250 / 10 = 25), while digit 6 would fail (249 / 10 =
        // 24).
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Reads one record straight from the parser's events: a wrong type, a known
// key given twice or a missing required field stops the parse at once. The
// `metadata` value is built only when the caller keeps it.
class UsageLineReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit UsageLineReader(bool keepMetadata) : keepMetadata_(keepMetadata) {}

    // Holds a whole record only once complete() is true; after a stopped parse it may be partly
    // filled.
    ParsedUsageRecord& result() { return out_; }
    bool complete() const { return complete_; }

    // Null leaves an optional field empty, is stored for `metadata` and ends the parse for the
    // other required fields.
    bool null() {
        if (nested_) return put(Json(nullptr));
        switch (begin_value()) {
            case kSecondaryModel: case kInputTokens: case kOutputTokens: case kTotalTokens: case kCachedTokens:
            case kReasoningTokens: case kEstimatedCostUsd: case kPricingSource: case kProvenanceId: case kIgnored:
                return true;
            case kMetadata: return set_metadata(Json(nullptr));
            default: return false;
        }
    }
    bool boolean(bool value) {
        if (nested_) return put(Json(value));
        const int f = begin_value();
        if (f == kIgnored) return true;
        return f == kMetadata && set_metadata(Json(value));
    }
    // The parser reports non-negative integers through number_unsigned, so this one mostly sees
    // negative values. Those are accepted as a cost or as metadata but not as a count or duration.
    bool number_integer(number_integer_t value) {
        if (nested_) return put(Json(value));
        const int f = begin_value();
        if (f == kEstimatedCostUsd) return set_cost(static_cast<double>(value));
        if (f == kMetadata) return set_metadata(Json(value));
        if (f == kIgnored) return true;
        return value >= 0 && set_count(f, static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) {
        if (nested_) return put(Json(value));
        const int f = begin_value();
        if (f == kEstimatedCostUsd) return set_cost(static_cast<double>(value));
        if (f == kMetadata) return set_metadata(Json(value));
        if (f == kIgnored) return true;
        return set_count(f, value);
    }
    bool number_float(number_float_t value, const string_t& text) {
        if (nested_) return put(Json(value));
        const int f = begin_value();
        if (f == kEstimatedCostUsd) return set_cost(value);
        if (f == kMetadata) return set_metadata(Json(value));
        if (f == kIgnored) return true;
        // Only the duration may exceed 64 bits; it must still be a whole number.
        if (f != kDurationMs) return false;
        // The parser hands over an integer beyond 64 bits as a float along with its original text.
        // Reading the text keeps every digit, so 18446744073709551616 is accepted exactly, while
        // 1.5 and 1e3 are refused.
        auto duration = parse_u128_digits(text);
        if (!duration) return false;
        out_.durationMs = *duration;
        // The record's own field has 64 bits and is pinned to its maximum; the exact value stays
        // in `out_.durationMs`, which the totals use.
        out_.record.durationMs = std::numeric_limits<std::uint64_t>::max();
        return true;
    }
    // A string given for a count, the duration or the cost reaches the default case and ends the
    // parse.
    bool string(string_t& value) {
        if (nested_) return put(Json(std::move(value)));
        switch (begin_value()) {
            case kId: out_.record.id = std::move(value); return true;
            case kOperationId: out_.record.operationId = std::move(value); return true;
            case kCreatedAt: out_.record.createdAt = std::move(value); return true;
            case kProvider: out_.record.provider = std::move(value); return true;
            case kModel: out_.record.model = std::move(value); return true;
            case kSecondaryModel: out_.record.secondaryModel = std::move(value); return true;
            case kFeature: out_.record.feature = std::move(value); return true;
            case kStage: out_.record.stage = std::move(value); return true;
            case kStatus: out_.record.status = std::move(value); return true;
            case kPricingSource: out_.record.pricingSource = std::move(value); return true;
            case kProvenanceId: out_.record.provenanceId = std::move(value); return true;
            case kMetadata: return set_metadata(Json(std::move(value)));
            case kIgnored: return true;
            default: return false;
        }
    }
    // JSON text has no binary values; the parser's interface asks for the method.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return start(Json::object(), false); }
    bool start_array(std::size_t) { return start(Json::array(), true); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    // Inside a nested container the name is only remembered for the value that follows. At record
    // level it selects the field, and a known name given twice ends the parse; unknown names may
    // repeat.
    bool key(string_t& key) {
        if (nested_) {
            if (keep_nested()) pendingKey_ = std::move(key);
            return true;
        }
        field_ = field_of(key);
        if (field_ == kIgnored) return true;
        if (seen_ & bit(field_)) return false;
        seen_ |= bit(field_);
        return true;
    }

    // Returning false makes sax_parse report failure, so a syntax error rejects the line without
    // an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // The field that the next top-level value fills; kFieldCount (never
    // accepted) when the value is not a member of the record.
    int begin_value() {
        // At depth 0 the line is a bare value such as `5`, which is no record.
        if (depth_ != 1) return kFieldCount;
        if (!arrayForm_) return field_;
        if (index_ >= kFieldCount) return kFieldCount;
        // In the array form the position selects the field, and marking it here lets end() apply
        // the same check of required fields as for an object. A twentieth element is refused by
        // the line above.
        seen_ |= bit(static_cast<int>(index_));
        return static_cast<int>(index_++);
    }
    bool set_count(int field, std::uint64_t value) {
        switch (field) {
            case kDurationMs: out_.durationMs = value; out_.record.durationMs = value; return true;
            case kInputTokens: out_.record.inputTokens = value; return true;
            case kOutputTokens: out_.record.outputTokens = value; return true;
            case kTotalTokens: out_.record.totalTokens = value; return true;
            case kCachedTokens: out_.record.cachedTokens = value; return true;
            case kReasoningTokens: out_.record.reasoningTokens = value; return true;
            default: return false;
        }
    }
    bool set_cost(double value) {
        out_.record.estimatedCostUsd = value;
        return true;
    }
    // Answers true even when the value is dropped, as a record is valid with or without its
    // metadata being kept.
    bool set_metadata(Json value) {
        if (keepMetadata_) out_.record.metadata = std::move(value);
        return true;
    }
    // Only kept metadata is built as a value; other nested containers are merely counted until
    // they close.
    bool keep_nested() const { return keepMetadata_ && nestedIsMetadata_; }

    // Handles three cases: a container inside a nested one, the record itself at depth 0, and a
    // container as a member's value, which only `metadata` and unknown keys may have.
    bool start(Json container, bool isArray) {
        if (nested_) {
            ++nested_;
            if (!keep_nested()) return true;
            Json& top = *stack_.back();
            if (top.is_array()) {
                top.push_back(std::move(container));
                // The pointer stays valid because nothing is added to the parent while this child
                // is open; the parent grows again only after end() has popped the child.
                stack_.push_back(&top.back());
            } else {
                Json& slot = top[pendingKey_];
                slot = std::move(container);
                stack_.push_back(&slot);
            }
            return true;
        }
        if (depth_ == 0) {
            depth_ = 1;
            arrayForm_ = isArray;
            return true;
        }
        const int f = begin_value();
        if (f != kMetadata && f != kIgnored) return false;
        nested_ = 1;
        nestedIsMetadata_ = f == kMetadata;
        if (keep_nested()) {
            // The root of the kept tree is the record's own field, so the nested values are built
            // in place and need no copy at the end.
            out_.record.metadata = std::move(container);
            stack_.assign(1, &out_.record.metadata);
        }
        return true;
    }
    // Closes a nested container while `nested_` is above zero, otherwise the record itself, which
    // is the moment to check that it is whole.
    bool end() {
        if (nested_) {
            --nested_;
            if (keep_nested()) stack_.pop_back();
            return true;
        }
        depth_ = 0;
        // The array form has no names to show what was left out, so it needs all 19 places, with
        // null for an empty optional field.
        if (arrayForm_ && index_ != kFieldCount) return false;
        if ((seen_ & kRequired) != kRequired) return false;
        complete_ = true;
        return true;
    }
    // Adds a scalar to the innermost open container of kept metadata: at the end of an array, or
    // under the last name read in an object.
    bool put(Json value) {
        if (!keep_nested()) return true;
        Json& top = *stack_.back();
        if (top.is_array()) top.push_back(std::move(value));
        else top[pendingKey_] = std::move(value);
        return true;
    }

    // Set once at construction; the two kinds of caller differ only in this.
    bool keepMetadata_;
    ParsedUsageRecord out_;
    // One bit for each field met so far, used to refuse duplicates and to find missing required
    // fields.
    std::uint32_t seen_ = 0;
    // 0 outside the record and 1 inside it; deeper levels are counted by `nested_`.
    int depth_ = 0;
    bool arrayForm_ = false;
    // Next position in the array form; unused for an object.
    std::size_t index_ = 0;
    int field_ = kIgnored;
    // Number of open containers below the record. While metadata is kept, `stack_` holds as many
    // pointers.
    int nested_ = 0;
    bool nestedIsMetadata_ = false;
    // Path from the metadata root to the innermost open container. The pointers lead into `out_`,
    // which must not be moved during the parse.
    std::vector<Json*> stack_;
    std::string pendingKey_;
    bool complete_ = false;
};

// Gives nothing for a blank line, broken JSON or an incomplete record; an exception while values
// are built counts as a rejected line too.
std::optional<ParsedUsageRecord> read_usage_line(std::string_view line, bool keepMetadata) {
    const std::string_view text = core::trim(line);
    if (text.empty()) return std::nullopt;
    UsageLineReader reader(keepMetadata);
    try {
        if (!Json::sax_parse(text, &reader) || !reader.complete()) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(reader.result());
}

// Works for unsigned types only, where a sum that overflows wraps below either operand. In eight
// bits, 250 + 10 would give 4, which is less than 250, so the result is 255.
template <class T>
T saturating_add(T a, T b) {
    const T sum = a + b;
    return sum < a ? ~T(0) : sum;
}

void add_record(AIUsageTotals& totals, const ParsedUsageRecord& parsed) {
    const AIUsageRecord& r = parsed.record;
    ++totals.requestCount;
    // Takes the wide duration from the parsed line, not the record's field, which may be pinned to
    // 64 bits.
    totals.durationMs = saturating_add(totals.durationMs, parsed.durationMs);
    totals.inputTokens = saturating_add(totals.inputTokens, r.inputTokens.value_or(0));
    totals.outputTokens = saturating_add(totals.outputTokens, r.outputTokens.value_or(0));
    totals.totalTokens = saturating_add(totals.totalTokens, r.totalTokens.value_or(0));
    totals.cachedTokens = saturating_add(totals.cachedTokens, r.cachedTokens.value_or(0));
    totals.reasoningTokens = saturating_add(totals.reasoningTokens, r.reasoningTokens.value_or(0));
    // The total stays empty until a record brings a cost, so "no estimate" differs from a cost of
    // 0.
    if (r.estimatedCostUsd) totals.estimatedCostUsd = totals.estimatedCostUsd.value_or(0.0) + *r.estimatedCostUsd;
}

// The map hands out its keys in ascending order, so days of the form YYYY-MM-DD come out oldest
// first.
std::vector<AIUsageGroup> to_groups(std::map<std::string, AIUsageTotals>&& groups) {
    std::vector<AIUsageGroup> out;
    out.reserve(groups.size());
    for (auto& [key, totals] : groups) out.push_back({key, totals});
    return out;
}

}  // namespace

void to_json(OrderedJson& out, const AIUsageTotals& value) {
    out = OrderedJson::object();
    out["requestCount"] = value.requestCount;
    // JSON numbers here hold 64 bits; a larger sum can only be shown approximately.
    if (value.durationMs <= std::numeric_limits<std::uint64_t>::max())
        out["durationMs"] = static_cast<std::uint64_t>(value.durationMs);
    else
        out["durationMs"] = static_cast<double>(value.durationMs);
    out["inputTokens"] = value.inputTokens;
    out["outputTokens"] = value.outputTokens;
    out["totalTokens"] = value.totalTokens;
    out["cachedTokens"] = value.cachedTokens;
    out["reasoningTokens"] = value.reasoningTokens;
    core::encode_field(out, "estimatedCostUsd", value.estimatedCostUsd);
}

std::optional<ParsedUsageRecord> parse_usage_line(std::string_view line) { return read_usage_line(line, true); }

bool is_current_month_usage_record(const AIUsageRecord& record) {
    return is_current_month_stamp(record.createdAt);
}

// An unusable project path, a metadata folder that cannot be made and an unreadable log are
// errors; a missing log is not. The folder is created even though this call only reads.
std::expected<AIUsageSummary, std::string> get_ai_usage_summary(providers::GetAIUsageSummaryRequest request) {
    auto folder = project::resolve_project_path(request.projectPath);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = project::ensure_metadata_folder(*folder); !made) return std::unexpected(made.error());

    const std::filesystem::path path = usage_log_path(*folder);
    AIUsageSummary summary;
    summary.usagePath = core::utf8_lossy(path.string());

    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A project without a log yet gets a summary that holds just the path where the log would be.
    if (ec || !std::filesystem::exists(status)) return summary;
    auto text = core::read_utf8_file(path);
    if (!text) return std::unexpected(text.error());

    // The month test of is_current_month_stamp with the clock read once, so
    // one summary never straddles a month boundary.
    const std::string month = core::utc_timestamp_now().substr(0, 7);
    std::map<std::string, AIUsageTotals> byDate, byFeature, byProvider, byModel;
    // Declared outside the loop so that its buffer is reused from line to line.
    std::string modelKey;
    for (std::string_view line : core::split_lines(*text)) {
        auto parsed = read_usage_line(line, false);
        if (!parsed) continue;
        const AIUsageRecord& r = parsed->record;
        std::string day = parse_unix_stamp_day(r.createdAt);
        // An "unknown" day does not begin with the month either, so a record with an empty stamp
        // stays out of all totals.
        if (!day.starts_with(month)) continue;
        add_record(summary.totals, *parsed);
        // `day` is moved into the map key, so it must not be read after this line.
        add_record(byDate[std::move(day)], *parsed);
        add_record(byFeature[r.feature], *parsed);
        add_record(byProvider[r.provider], *parsed);
        // The provider is part of the key, so the same model name under two providers gives two
        // groups.
        modelKey.assign(r.provider).append(":").append(r.model);
        add_record(byModel[modelKey], *parsed);
    }
    summary.byDate = to_groups(std::move(byDate));
    summary.byFeature = to_groups(std::move(byFeature));
    summary.byProvider = to_groups(std::move(byProvider));
    summary.byModel = to_groups(std::move(byModel));
    return summary;
}

}  // namespace folionest::providers
