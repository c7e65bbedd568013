/* The control of the planted-DLL test: a program that imports crypt32 and iphlpapi the plain
   way, so the test sees that the planted copies beside a program are found where the loader
   searches the program's folder first. */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wincrypt.h>

int main(void) {
  ULONG size = 0;
  GetAdaptersAddresses(AF_UNSPEC, 0, NULL, NULL, &size);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store) CertCloseStore(store, 0);
  return 0;
}
