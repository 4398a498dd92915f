/*
 * Maps filter ids to descriptions and constructors through a fixed table. Ids are upper-cased
 * before comparison, so lookups ignore case. The table order gives the indices used by IdAt and by
 * "get <index>". Command answers "get count", "get exists <id>", "get description <id>" and "get
 * <index>".
 */
#include "filters/filter_factory.h"

#include "core/command_tokenizer.h"
#include "core/text_util.h"
#include "filters/normalize_filter.h"
#include "filters/statistics_filter.h"

namespace {

struct FilterClass {
    const char* id;
    const char* description;
    std::unique_ptr<TFilter> (*create)();
};

const FilterClass kClasses[] = {
    {"PASS", "Passthrough", [] { return std::unique_ptr<TFilter>(new TPassthroughFilter); }},
    {"STATS", "Statistics", [] { return std::unique_ptr<TFilter>(new TStatisticsFilter); }},
    {"NORM", "Normalization", [] { return std::unique_ptr<TFilter>(new TNormalizeFilter); }},
};

// Linear search; the first matching entry wins.
const FilterClass* Find(const std::string& id) {
    const std::string upper = UpperText(id);
    for (const FilterClass& c : kClasses) {
        if (upper == c.id)
            return &c;
    }
    return nullptr;
}

}  // namespace

int TFilters::Count() const {
    // The number of table entries, currently 3.
    return static_cast<int>(std::size(kClasses));
}

std::string TFilters::IdAt(int index) const {
    return index >= 0 && index < Count() ? kClasses[index].id : "";
}

std::string TFilters::DescriptionOf(const std::string& id) const {
    const FilterClass* c = Find(id);
    return c != nullptr ? c->description : "";
}

bool TFilters::Exists(const std::string& id) const {
    return Find(id) != nullptr;
}

std::unique_ptr<TFilter> TFilters::Create(const std::string& id) const {
    const FilterClass* c = Find(id);
    // Each call builds a new instance; an unknown id gives nullptr.
    return c != nullptr ? c->create() : nullptr;
}

int TFilters::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "get")
        return csSyntax;
    // Peeked rather than read, so that an index word is still there for NextInteger below.
    const std::string item = LowerText(tokens.PeekWord());
    if (item == "count") {
        result = std::to_string(Count());
        return csOk;
    }
    if (item == "exists") {
        tokens.NextWord();
        const std::string id = tokens.NextWord();
        // A missing id is an error, while an unknown id is answered "0".
        if (id.empty())
            return csNoItem;
        result = Exists(id) ? "1" : "0";
        return csOk;
    }
    if (item == "description") {
        tokens.NextWord();
        const std::string id = tokens.NextWord();
        if (id.empty() || !Exists(id))
            return csNoClass;
        result = DescriptionOf(id);
        return csOk;
    }
    int32_t index = 0;
    // A word that is not an integer gives csNoItem; an integer out of range gives csOk with an
    // empty result. Example: "get 1" gives "STATS".
    if (!tokens.NextInteger(index))
        return csNoItem;
    result = IdAt(index);
    return csOk;
}
