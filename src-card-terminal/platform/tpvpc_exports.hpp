#pragma once

// Signatures of the five exports of the card-terminal vendor library. Texts
// are NUL-terminated byte strings; integers are 32-bit signed.

#include <cstdint>

#if defined(_WIN32)
#define VELMORA_TPVPC_CALL __cdecl
#define VELMORA_TPVPC_EXPORT extern "C" __declspec(dllexport)
#else
#define VELMORA_TPVPC_CALL
#define VELMORA_TPVPC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace velmora::card_terminal::tpvpc {

using IniFn = std::int32_t(VELMORA_TPVPC_CALL*)(const char* merchant_code, const char* terminal,
                                               const char* signing_key, const char* port,
                                               const char* protocol_version);
using ParaFn = std::int32_t(VELMORA_TPVPC_CALL*)();
using OperPinPadFn = std::int32_t(VELMORA_TPVPC_CALL*)(const char* amount, const char* order_number,
                                                      const char* operation, char* reply,
                                                      std::int32_t reply_size);
using OperComContableFn = std::int32_t(VELMORA_TPVPC_CALL*)(
    const char* original_order, const char* original_rts, const char* amount,
    const char* order_number, const char* operation, char* reply, std::int32_t reply_size);
using OperConsultaFn = std::int32_t(VELMORA_TPVPC_CALL*)(
    const char* reserved1, const char* reserved2, const char* order_number, const char* window_start,
    const char* window_end, const char* operation, const char* reserved3, const char* flag,
    char* reply, std::int32_t reply_size);

inline constexpr const char* kIniName = "fnDllIniTpvpcLatente";
inline constexpr const char* kParaName = "fnDllParaTpvpcLatente";
inline constexpr const char* kOperPinPadName = "fnDllOperPinPad";
inline constexpr const char* kOperComContableName = "fnDllOperComContable";
inline constexpr const char* kOperConsultaName = "fnDllOperConsulta";

}  // namespace velmora::card_terminal::tpvpc
