# Windows modules (PE DLLs) built with clang, lld-link and llvm-dlltool, freestanding.
include_guard(GLOBAL)

set(_qm_llvm_versions 19 18 17 16 15 14 13)
macro(qm_find_llvm_tool var name)
  set(_names ${name})
  foreach(v ${_qm_llvm_versions})
    list(APPEND _names ${name}-${v})
  endforeach()
  find_program(${var} NAMES ${_names})
  if(NOT ${var})
    message(FATAL_ERROR "${name} (or ${name}-N) was not found; it builds the language module. "
                        "Install clang, lld and llvm (scripts/setup.sh does).")
  endif()
endmacro()
qm_find_llvm_tool(QM_CLANG clang)
qm_find_llvm_tool(QM_LLD_LINK lld-link)
qm_find_llvm_tool(QM_DLLTOOL llvm-dlltool)

set(QM_PE_TARGET x86_64-pc-windows-msvc CACHE INTERNAL "")
set(QM_PE_MACHINE i386:x86-64 CACHE INTERNAL "")

# An import library for the module named in DEF_FILE.
function(qm_import_library out def_file)
  get_filename_component(_name ${def_file} NAME_WE)
  set(_lib ${CMAKE_CURRENT_BINARY_DIR}/${_name}.lib)
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${QM_DLLTOOL} -m ${QM_PE_MACHINE} -d ${def_file} -l ${_lib}
    DEPENDS ${def_file} VERBATIM)
  set(${out} ${_lib} PARENT_SCOPE)
endfunction()

# qm_pe_module(OUTPUT file.dll SOURCE file.c [ENTRY sym] [DEF file.def] [DEFINES ...] [LIBS ...] [INCLUDES ...] [DEPENDS ...])
function(qm_pe_module)
  cmake_parse_arguments(PE "" "OUTPUT;SOURCE;ENTRY;DEF" "DEFINES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  get_filename_component(_base ${PE_OUTPUT} NAME_WE)
  set(_obj ${CMAKE_CURRENT_BINARY_DIR}/${_base}.obj)
  set(_defs)
  foreach(d ${PE_DEFINES})
    list(APPEND _defs -D${d})
  endforeach()
  set(_incs)
  foreach(i ${PE_INCLUDES})
    list(APPEND _incs -I${i})
  endforeach()
  add_custom_command(OUTPUT ${_obj}
    COMMAND ${QM_CLANG} --target=${QM_PE_TARGET} -ffreestanding -fno-builtin -fno-stack-protector
            -mno-stack-arg-probe -O2 -Wall -Wextra ${_defs} ${_incs} -c ${PE_SOURCE} -o ${_obj}
    DEPENDS ${PE_SOURCE} ${PE_DEPENDS} VERBATIM)
  if(PE_ENTRY)
    set(_entry /ENTRY:${PE_ENTRY})
  else()
    set(_entry /NOENTRY)
  endif()
  set(_def)
  if(PE_DEF)
    set(_def /DEF:${PE_DEF})
  endif()
  add_custom_command(OUTPUT ${PE_OUTPUT}
    COMMAND ${QM_LLD_LINK} /NOLOGO /DLL /NODEFAULTLIB /MACHINE:X64 /Brepro ${_entry} ${_def}
            /OUT:${PE_OUTPUT} ${_obj} ${PE_LIBS}
    DEPENDS ${_obj} ${PE_LIBS} ${PE_DEF} VERBATIM)
endfunction()
