// Owns every converter, knows the active one, and answers the "encoder" words.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/command_receptor.h"
#include "encoders/converter.h"

class TPerm;
class TMemoryPerm;
class TCommandTokenizer;

class TConverters : public TCommandReceptor {
  public:
    // Registers the available converters in their fixed order; the first becomes active.
    TConverters();
    // Registers the given converters instead (tests); unavailable ones are dropped.
    explicit TConverters(std::vector<std::unique_ptr<TConverter>> candidates);
    ~TConverters() override;

    int Command(const std::string& text, std::string& result) override;
    // True for the words that change a converter's settings or which converter is active; the
    // encoder thread writes with them while a recording runs, so they wait until it has stopped.
    static bool ChangesConverters(const std::string& text);

    // "current" (any case) is the active converter; other ids ignore case.
    TConverter* Find(const std::string& id) const;
    TConverter* Active() const { return active; }
    int Count() const { return static_cast<int>(list.size()); }
    TConverter* At(int index) const { return list[static_cast<size_t>(index)].get(); }
    // Test-and-clear of the flag that tells the record server to hand the format on.
    bool TakeFormatChanged();

    bool LoadSingle(TPerm& perm, const std::string& id);
    bool SaveSingle(TPerm& perm, const std::string& id);
    bool LoadActive(TPerm& perm);
    bool SaveActive(TPerm& perm);
    bool LoadAll(TPerm& perm);
    bool SaveAll(TPerm& perm);

  private:
    int CommandGet(TCommandTokenizer& tokens, std::string& result);
    int CommandLoadSave(bool load, TCommandTokenizer& tokens, std::string& result);

    std::vector<std::unique_ptr<TConverter>> list;
    TConverter* active = nullptr;
    bool formatChanged = true;
    // The registry key of the load or save command being carried out; empty for files.
    std::string registryKey;
    // Converters whose settings stored under a registry key could not be loaded: each keeps
    // what it held before. While it still holds exactly that, a save to that key leaves what
    // is stored there alone rather than replace it with values nobody chose.
    struct TUnread {
        std::string key;
        std::unique_ptr<TMemoryPerm> held;
    };
    std::map<const TConverter*, TUnread> unread;
};

// Every converter of the program in registration order, available or not.
std::vector<std::unique_ptr<TConverter>> CreateAllConverters();
