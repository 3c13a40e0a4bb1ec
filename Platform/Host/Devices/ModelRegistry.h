/** @file
  Keeps device models with the platform they were added to. A platform that
  went away may leave an entry behind whose address a new platform reuses; an
  entry is taken as the new platform's only while the witness interface it
  installed is still on the witness handle there. Entries that fail the check
  are retired (kept alive, never handed out again), so a model a test still
  refers to is never destroyed under it.
**/
#ifndef HOST_DEVICES_MODEL_REGISTRY_H_
#define HOST_DEVICES_MODEL_REGISTRY_H_

#include "Core/Platform.h"

#include <map>
#include <memory>
#include <vector>

namespace Host {

template <typename MODEL>
class ModelRegistry {
public:
  struct Entry {
    std::vector<std::unique_ptr<MODEL>>   Models;
    EFI_HANDLE                            WitnessHandle = nullptr;
    EFI_GUID                              WitnessGuid {};
    VOID                                  *WitnessInterface = nullptr;
  };

  /** The entry of Owner (new when there is none or the old one is stale). **/
  Entry &Of (Platform &Owner)
  {
    auto  It = mEntries.find (&Owner);

    if ((It != mEntries.end ()) && (It->second->WitnessInterface != nullptr) &&
        (Owner.Interface (It->second->WitnessHandle, It->second->WitnessGuid) != It->second->WitnessInterface))
    {
      mRetired.push_back (std::move (It->second));
      mEntries.erase (It);
      It = mEntries.end ();
    }

    if (It == mEntries.end ()) {
      It = mEntries.emplace (&Owner, std::make_unique<Entry> ()).first;
    }

    return *It->second;
  }

  /** Records the first installed interface of an entry as its witness. **/
  static void Witness (Entry &E, EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface)
  {
    if (E.WitnessInterface == nullptr) {
      E.WitnessHandle    = Handle;
      E.WitnessGuid      = Guid;
      E.WitnessInterface = Interface;
    }
  }

private:
  std::map<Platform *, std::unique_ptr<Entry>>   mEntries;
  std::vector<std::unique_ptr<Entry>>            mRetired;
};

}  // namespace Host

#endif
