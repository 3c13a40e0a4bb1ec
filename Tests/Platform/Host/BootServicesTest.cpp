// Boot services of the emulated platform: handle database, lookups, faults,
// configuration table, unmodelled members.
#include "Emulator.h"

#include <gtest/gtest.h>

namespace {

using Host::operator==;

// The two GUIDs differ only in their last byte, 8 against 9, so a lookup that compared less than
// the whole GUID would mix them up.
EFI_GUID  gTestAGuid = { 0x11111111, 0x2222, 0x3333, { 1, 2, 3, 4, 5, 6, 7, 8 } };
EFI_GUID  gTestBGuid = { 0x11111111, 0x2222, 0x3333, { 1, 2, 3, 4, 5, 6, 7, 9 } };

TEST (BootServices, InstallAndLookUpProtocols)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  int                A1, A2, B1;
  EFI_HANDLE         H1 = nullptr;
  EFI_HANDLE         H2 = nullptr;

  // A null handle asks for a new one, which is written back to H1. The next install passes the now
  // non-null H1 and so adds a second protocol to the same handle.
  ASSERT_EQ (Bs->InstallProtocolInterface (&H1, &gTestAGuid, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);
  ASSERT_NE (H1, nullptr);
  ASSERT_EQ (Bs->InstallProtocolInterface (&H1, &gTestBGuid, EFI_NATIVE_INTERFACE, &B1), EFI_SUCCESS);
  // One handle can't carry the same GUID twice. The refused call must leave A1 in place, which the
  // LocateProtocol check below confirms.
  EXPECT_EQ (Bs->InstallProtocolInterface (&H1, &gTestAGuid, EFI_NATIVE_INTERFACE, &A2), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Bs->InstallProtocolInterface (&H2, &gTestAGuid, EFI_NATIVE_INTERFACE, &A2), EFI_SUCCESS);

  VOID  *Iface = nullptr;
  EXPECT_EQ (Bs->HandleProtocol (H2, &gTestAGuid, &Iface), EFI_SUCCESS);
  EXPECT_EQ (Iface, &A2);
  // Iface still holds &A2 from the call before, so the null check shows that a failed lookup
  // clears the output.
  EXPECT_EQ (Bs->HandleProtocol (H2, &gTestBGuid, &Iface), EFI_UNSUPPORTED);
  EXPECT_EQ (Iface, nullptr);
  EXPECT_EQ (Bs->OpenProtocol (H1, &gTestBGuid, &Iface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ (Iface, &B1);
  EXPECT_EQ (Bs->LocateProtocol (&gTestAGuid, nullptr, &Iface), EFI_SUCCESS);
  EXPECT_EQ (Iface, &A1);   // the first handle that carries it

  // Count is output only here: 99 must be overwritten, not taken as a limit.
  UINTN       Count  = 99;
  EFI_HANDLE  *List  = nullptr;
  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, &Count, &List), EFI_SUCCESS);
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (List[0], H1);
  EXPECT_EQ (List[1], H2);
  // The buffer is the caller's pool block, to be freed with FreePool.
  EXPECT_TRUE (P.Memory ().IsLive (List));
  EXPECT_EQ (P.Memory ().Live ()[0].Note, "LocateHandleBuffer");
  EXPECT_EQ (Bs->FreePool (List), EFI_SUCCESS);

  EFI_HANDLE  Fixed[4];
  // Size is in bytes and works both ways. Room for one handle is too little for two, so the call
  // fails and stores the size needed, 16 with 8-byte handles. The second call passes that same
  // value back and succeeds.
  UINTN       Size = sizeof (EFI_HANDLE);
  EXPECT_EQ (Bs->LocateHandle (ByProtocol, &gTestAGuid, nullptr, &Size, Fixed), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 2 * sizeof (EFI_HANDLE));
  EXPECT_EQ (Bs->LocateHandle (ByProtocol, &gTestAGuid, nullptr, &Size, Fixed), EFI_SUCCESS);
  EXPECT_EQ (Fixed[1], H2);
  EXPECT_TRUE (P.ApiErrors ().empty ());
}

TEST (BootServices, NothingFoundAndBadArguments)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs    = P.BootServices ();
  UINTN              Count  = 5;
  // The odd non-null pointers and the count of 5 make it visible that a lookup which finds nothing
  // resets its outputs to null and 0.
  EFI_HANDLE         *List  = reinterpret_cast<EFI_HANDLE *>(1);
  VOID               *Iface = reinterpret_cast<VOID *>(1);

  EXPECT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, &Count, &List), EFI_NOT_FOUND);
  EXPECT_EQ (Count, 0u);
  EXPECT_EQ (List, nullptr);
  // A search by protocol needs a GUID, and the count pointer is required as well.
  EXPECT_EQ (Bs->LocateHandleBuffer (ByProtocol, nullptr, nullptr, &Count, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, nullptr, &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->LocateProtocol (&gTestAGuid, nullptr, &Iface), EFI_NOT_FOUND);
  EXPECT_EQ (Iface, nullptr);
  EXPECT_EQ (Bs->HandleProtocol (nullptr, &gTestAGuid, &Iface), EFI_INVALID_PARAMETER);
  // None of the failed lookups may leave a buffer behind, since the caller has no pointer to free
  // it with.
  EXPECT_TRUE (P.Memory ().Live ().empty ());

  // AllHandles lists the handles that carry protocols: the SMBIOS, status-code
  // and both device-path text ones.
  ASSERT_EQ (Bs->LocateHandleBuffer (AllHandles, nullptr, nullptr, &Count, &List), EFI_SUCCESS);
  EXPECT_EQ (Count, 4u);
  Bs->FreePool (List);
}

TEST (BootServices, UnknownHandlesAndUnmodelledMembersAreApiErrors)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  int                Bogus;
  VOID               *Iface;
  // A non-null handle means "add to this one", so the install below can't fall back to creating a
  // new handle and has to reject the address.
  EFI_HANDLE         H = &Bogus;

  // Without this the deliberate errors would fail the test. They are still recorded, in call
  // order, which is what the indexed checks at the end rely on.
  P.SetApiErrorsFailTests (false);
  EXPECT_EQ (Bs->HandleProtocol (&Bogus, &gTestAGuid, &Iface), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->InstallProtocolInterface (&H, &gTestAGuid, EFI_NATIVE_INTERFACE, &Bogus), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->ConnectController (nullptr, nullptr, nullptr, TRUE), EFI_UNSUPPORTED);
  // Handle and GUID are both valid here, which leaves the attributes as the reason for the
  // refusal.
  EXPECT_EQ (Bs->OpenProtocol (P.Smbios ().ProtocolHandle (), &gEfiSmbiosProtocolGuid, &Iface, nullptr, nullptr, 0x10),
             EFI_UNSUPPORTED);
  ASSERT_EQ (P.ApiErrors ().size (), 4u);
  EXPECT_NE (P.ApiErrors ()[0].find ("HandleProtocol on unknown handle"), std::string::npos);
  EXPECT_NE (P.ApiErrors ()[1].find ("InstallProtocolInterface on unknown handle"), std::string::npos);
  EXPECT_NE (P.ApiErrors ()[2].find ("boot service ConnectController is not modelled"), std::string::npos);
  EXPECT_NE (P.ApiErrors ()[3].find ("OpenProtocol with attributes 0x10"), std::string::npos);
}

TEST (BootServices, FaultsHitTheNamedServiceAndGuid)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  int                A, B;
  UINTN              Count;
  EFI_HANDLE         *List;
  VOID               *Iface;

  P.InstallProtocolOnNewHandle (gTestAGuid, &A);
  P.InstallProtocolOnNewHandle (gTestBGuid, &B);
  // Skip lets the first matching call through and Count then fails one, so three calls for this
  // GUID give success, device error, success.
  P.InjectFault ("LocateHandleBuffer", EFI_DEVICE_ERROR, &gTestAGuid, /*Count*/ 1, /*Skip*/ 1);
  // With no count given the fault doesn't wear out: each of the three lookups in the loop below
  // fails.
  P.InjectFault ("LocateProtocol", EFI_NOT_FOUND, &gTestBGuid);

  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, &Count, &List), EFI_SUCCESS);   // skipped
  Bs->FreePool (List);
  EXPECT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, &Count, &List), EFI_DEVICE_ERROR);
  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestAGuid, nullptr, &Count, &List), EFI_SUCCESS);   // count spent
  Bs->FreePool (List);
  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &gTestBGuid, nullptr, &Count, &List), EFI_SUCCESS);   // other GUID
  Bs->FreePool (List);

  EXPECT_EQ (Bs->LocateProtocol (&gTestAGuid, nullptr, &Iface), EFI_SUCCESS);
  for (int Index = 0; Index < 3; Index++) {
    EXPECT_EQ (Bs->LocateProtocol (&gTestBGuid, nullptr, &Iface), EFI_NOT_FOUND);
    EXPECT_EQ (Iface, nullptr);
  }

  // Hits counts the calls a fault made fail, not those it let pass: one of three for the first
  // fault, three of three for the second.
  EXPECT_EQ (P.Faults ()[0].Hits, 1);
  EXPECT_EQ (P.Faults ()[1].Hits, 3);
  // CallCount includes skipped and failed calls but, when given a GUID, leaves out the gTestBGuid
  // search. Without a GUID it adds them all up: one LocateProtocol for A and three for B make 4.
  EXPECT_EQ (P.CallCount ("LocateHandleBuffer", &gTestAGuid), 3u);
  EXPECT_EQ (P.CallCount ("LocateProtocol"), 4u);
  EXPECT_TRUE (P.Memory ().Live ().empty ());
}

TEST (BootServices, ConfigurationTableInstallReplaceRemove)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  EFI_SYSTEM_TABLE   *St = P.SystemTable ();
  int                T1, T2, T3;

  EXPECT_EQ (St->NumberOfTableEntries, 0u);
  ASSERT_EQ (Bs->InstallConfigurationTable (&gTestAGuid, &T1), EFI_SUCCESS);
  ASSERT_EQ (Bs->InstallConfigurationTable (&gTestBGuid, &T2), EFI_SUCCESS);
  // Installing a GUID that is already in the table replaces its pointer in place: the count stays
  // 2 and A keeps index 0.
  ASSERT_EQ (Bs->InstallConfigurationTable (&gTestAGuid, &T3), EFI_SUCCESS);
  ASSERT_EQ (St->NumberOfTableEntries, 2u);
  EXPECT_TRUE (St->ConfigurationTable[0].VendorGuid == gTestAGuid);
  EXPECT_EQ (St->ConfigurationTable[0].VendorTable, &T3);
  EXPECT_EQ (St->ConfigurationTable[1].VendorTable, &T2);

  // A null table pointer removes the entry. Doing it again finds nothing to remove, which is an
  // error status but not an API error.
  EXPECT_EQ (Bs->InstallConfigurationTable (&gTestAGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Bs->InstallConfigurationTable (&gTestAGuid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->InstallConfigurationTable (nullptr, &T1), EFI_INVALID_PARAMETER);
  ASSERT_EQ (St->NumberOfTableEntries, 1u);
  EXPECT_EQ (P.ConfigurationTable (gTestBGuid), &T2);
  EXPECT_EQ (P.ConfigurationTable (gTestAGuid), nullptr);
}

TEST (BootServices, TplStallAndMemoryHelpers)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();

  // RaiseTPL returns the level that was in force before, which is the value a caller must hand to
  // RestoreTPL later.
  EXPECT_EQ (Bs->RaiseTPL (TPL_NOTIFY), (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ (P.CurrentTpl (), (EFI_TPL)TPL_NOTIFY);
  Bs->RestoreTPL (TPL_APPLICATION);
  EXPECT_EQ (P.CurrentTpl (), (EFI_TPL)TPL_APPLICATION);

  EXPECT_EQ (Bs->Stall (1500), EFI_SUCCESS);
  EXPECT_EQ (P.StalledMicroseconds (), 1500u);
  // Emulated time moves with Stall and not with the real clock, so the counter can be compared
  // exactly: 1500 microseconds times the ticks in one microsecond.
  EXPECT_EQ (P.ReadTsc (), 1500u * (Host::Platform::TscFrequency / 1000000));

  char  Buffer[8] = "abcdefg";
  // Source and destination overlap. Copying forward byte by byte would smear the first letter and
  // give "aaaaafg"; the expected "aabcdfg" needs memmove behaviour.
  Bs->CopyMem (Buffer + 1, Buffer, 4);
  EXPECT_STREQ (Buffer, "aabcdfg");
  // SetMem takes the length before the value, the reverse of memset.
  Bs->SetMem (Buffer, 3, 'z');
  EXPECT_STREQ (Buffer, "zzzcdfg");
  EXPECT_TRUE (P.ApiErrors ().empty ());
}

TEST (Platform, EachPlatformIsIndependentAndTheNewestIsCurrent)
{
  auto  First = std::make_unique<Host::Platform> ();
  EXPECT_EQ (Host::Platform::Current (), First.get ());
  {
    Host::Platform  Second;
    int             A;
    EXPECT_EQ (Host::Platform::Current (), &Second);
    Second.InstallProtocolOnNewHandle (gTestAGuid, &A);
    EXPECT_TRUE (First->HandlesWith (gTestAGuid).empty ());
    // Boot service calls carry no instance argument, so First is made current before its table is
    // used. The lookup must then miss the protocol that Second holds.
    First->MakeCurrent ();
    VOID  *Iface;
    EXPECT_EQ (First->BootServices ()->LocateProtocol (&gTestAGuid, nullptr, &Iface), EFI_NOT_FOUND);
  }

  // Destroying a platform that is not current leaves the current one alone. Destroying the current
  // one, as the reset below does, leaves null when no other exists.
  EXPECT_EQ (Host::Platform::Current (), First.get ());
  First.reset ();
  EXPECT_EQ (Host::Platform::Current (), nullptr);
}

}  // namespace
