# The app bundle build/Tarnwell.app: Contents/Info.json, the executables in Contents/MacOS, and the update
# signature in Contents/_CodeSignature, written by tools/sign-bundle after every build.
#
# Executables join the bundle with tarnwell_add_bundle_executable(<target>).

set(TARNWELL_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Tarnwell.app)
set(TARNWELL_BUNDLE_EXECUTABLE_DIR ${TARNWELL_BUNDLE_DIR}/Contents/MacOS)
file(MAKE_DIRECTORY ${TARNWELL_BUNDLE_EXECUTABLE_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.json.in ${TARNWELL_BUNDLE_DIR}/Contents/Info.json @ONLY)

# A development key pair, made once per build folder and never committed. Release builds set
# TARNWELL_SIGNING_KEY and TARNWELL_UPDATE_PUBLIC_KEYS to the real ones.
set(TARNWELL_DEVELOPMENT_KEY ${CMAKE_BINARY_DIR}/signing/development-key.pem)
if(NOT EXISTS ${TARNWELL_DEVELOPMENT_KEY})
  find_program(TARNWELL_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
  execute_process(
    COMMAND ${TARNWELL_OPENSSL} genpkey -algorithm ed25519 -out ${TARNWELL_DEVELOPMENT_KEY}
    RESULT_VARIABLE key_result)
  if(NOT key_result EQUAL 0)
    message(FATAL_ERROR "The development signing key couldn't be generated")
  endif()
  file(CHMOD ${TARNWELL_DEVELOPMENT_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
find_program(TARNWELL_OPENSSL openssl REQUIRED)
execute_process(
  COMMAND ${TARNWELL_OPENSSL} pkey -in ${TARNWELL_DEVELOPMENT_KEY} -pubout -outform DER
          -out ${CMAKE_BINARY_DIR}/signing/development-key.pub.der
  RESULT_VARIABLE pub_result)
if(NOT pub_result EQUAL 0)
  message(FATAL_ERROR "The development public key couldn't be read")
endif()
# An Ed25519 public key in DER is a 12-byte header followed by the 32 raw key bytes.
file(READ ${CMAKE_BINARY_DIR}/signing/development-key.pub.der pub_der HEX)
string(SUBSTRING "${pub_der}" 24 64 TARNWELL_DEVELOPMENT_PUBLIC_KEY)

set(TARNWELL_SIGNING_KEY "" CACHE FILEPATH
    "Ed25519 private key (PEM) that signs Tarnwell.app; empty for the build folder's development key")
set(TARNWELL_UPDATE_PUBLIC_KEYS "" CACHE STRING
    "Ed25519 public keys (64 hex digits, comma-separated) that updates must be signed with; empty for the development key")

set(signing_key "${TARNWELL_SIGNING_KEY}")
if(signing_key STREQUAL "")
  set(signing_key "${TARNWELL_DEVELOPMENT_KEY}")
endif()
set(update_public_keys "${TARNWELL_UPDATE_PUBLIC_KEYS}")
if(update_public_keys STREQUAL "")
  set(update_public_keys "${TARNWELL_DEVELOPMENT_PUBLIC_KEY}")
endif()
string(REPLACE ";" "," update_public_keys "${update_public_keys}")

# Only the verifier sees the keys, so changing them rebuilds one file.
set_source_files_properties(${PROJECT_SOURCE_DIR}/TarnwellCore/Update/CodeSignatureVerifier.cpp
  TARGET_DIRECTORY TarnwellCoreUpdate PROPERTIES COMPILE_DEFINITIONS "TARNWELL_UPDATE_PUBLIC_KEYS=\"${update_public_keys}\"")

# Signs the bundle after its executables are built; sign-bundle comes from tools/sign-bundle.
add_custom_target(tarnwell-bundle ALL
  COMMAND sign-bundle --key ${signing_key} ${TARNWELL_BUNDLE_DIR}
  COMMENT "Signing Tarnwell.app"
  VERBATIM)

function(tarnwell_add_bundle_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNWELL_BUNDLE_EXECUTABLE_DIR})
  add_dependencies(tarnwell-bundle ${target})
endfunction()
