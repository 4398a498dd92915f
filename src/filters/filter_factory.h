// The filter classes by their ids.
#pragma once

#include <memory>
#include <string>

#include "core/command_receptor.h"
#include "filters/filter.h"

class TFilters : public TCommandReceptor {
  public:
    int Count() const;
    // Empty for an index outside 0..Count()-1.
    std::string IdAt(int index) const;
    // Empty for an id it does not list; ids ignore case.
    std::string DescriptionOf(const std::string& id) const;
    bool Exists(const std::string& id) const;
    std::unique_ptr<TFilter> Create(const std::string& id) const;
    // The "classes" words.
    int Command(const std::string& text, std::string& result) override;
};
