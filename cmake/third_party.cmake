# C libraries fetched by scripts/setup.sh into third_party/ and built here.
set(KIV_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
if(NOT EXISTS ${KIV_THIRD_PARTY}/blst/blst/src/server.c OR
   NOT EXISTS ${KIV_THIRD_PARTY}/pqclean/deps/PQClean/common/fips202.c)
  message(FATAL_ERROR "third_party/ is incomplete: run scripts/setup.sh")
endif()

# blst: BLS12-381.
set(blst_dir ${KIV_THIRD_PARTY}/blst/blst)
add_library(blst STATIC ${blst_dir}/src/server.c ${blst_dir}/build/assembly.S)
target_include_directories(blst SYSTEM PUBLIC ${blst_dir}/bindings)
target_compile_options(blst PRIVATE -O2 -fno-builtin -w)

# PQClean: ML-KEM-768 and ML-DSA-44/65/87 with the shared Keccak code.
set(pq_dir ${KIV_THIRD_PARTY}/pqclean/deps/PQClean)
add_library(pqclean_common STATIC
  ${pq_dir}/common/fips202.c ${pq_dir}/common/sp800-185.c ${pq_dir}/common/randombytes.c)
target_include_directories(pqclean_common SYSTEM PUBLIC ${pq_dir}/common)
target_compile_options(pqclean_common PRIVATE -O2 -w)

function(kiv_pqclean target subdir)
  file(GLOB srcs ${pq_dir}/${subdir}/clean/*.c)
  add_library(${target} STATIC ${srcs})
  # Every scheme has its own api.h: users include "crypto_sign/ml-dsa-65/clean/api.h".
  target_include_directories(${target} PRIVATE ${pq_dir}/${subdir}/clean)
  target_include_directories(${target} SYSTEM PUBLIC ${pq_dir})
  target_compile_options(${target} PRIVATE -O2 -w)
  target_link_libraries(${target} PUBLIC pqclean_common)
endfunction()
kiv_pqclean(pqclean_mlkem768 crypto_kem/ml-kem-768)
kiv_pqclean(pqclean_mldsa44 crypto_sign/ml-dsa-44)
kiv_pqclean(pqclean_mldsa65 crypto_sign/ml-dsa-65)
kiv_pqclean(pqclean_mldsa87 crypto_sign/ml-dsa-87)
