/* Test-only stand-ins for what the MSVC runtime's startup objects give a
 * DLL and a Windows SDK is needed for, so that lld-link can link the
 * attribute's archive into a DLL on a machine with neither: the stack
 * protector's cookie and check (clang-cl's default -GS). The C library
 * functions themselves come from msvcrt.dll. */

unsigned long long __security_cookie = 0x2b992ddfa232u;

void __security_check_cookie(unsigned long long cookie) {
  if (cookie != __security_cookie) __builtin_trap();
}
