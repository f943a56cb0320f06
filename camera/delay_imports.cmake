# Delay-import libraries: a program linked with one of them loads the DLL on
# its first call into it, not at its own start. The camera library is linked
# at load time by every run of zelcam.exe, so the COM DLLs stay off that path.
#
# zelcam_delay_import(<out-var> <name>) builds lib<name>_delay.a for <name>.dll
# from the names the toolchain's import library lib<name>.a holds, and puts
# its path in <out-var>. The same file, run as a script (cmake -P) with NM,
# IMPORT_LIBRARY, DLL and DEF set, writes the .def file of those names.

if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${NM} ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} could not read ${IMPORT_LIBRARY}")
    endif()
    # Each function of the DLL is one member with its thunk, "<address> T <name>";
    # data exports have no thunk and cannot be delay-loaded.
    string(REGEX MATCHALL "[0-9a-f]+ T [^\r\n]+" thunks "${symbols}")
    set(names)
    foreach(thunk IN LISTS thunks)
        string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
        list(APPEND names "${name}")
    endforeach()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    if(NOT names)
        message(FATAL_ERROR "${IMPORT_LIBRARY} names no function of ${DLL}")
    endif()
    list(JOIN names "\n    " exports)
    file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n    ${exports}\n")
    return()
endif()

function(zelcam_delay_import out_var name)
    find_library(ZELCAM_IMPORT_${name} ${name} REQUIRED)
    if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
        message(FATAL_ERROR "Delay-import libraries need the toolchain's dlltool and nm.")
    endif()
    set(def ${CMAKE_CURRENT_BINARY_DIR}/delay_imports/${name}.def)
    set(library ${CMAKE_CURRENT_BINARY_DIR}/delay_imports/lib${name}_delay.a)
    # dlltool names the library's symbols after the file's path as given:
    # relative, so that they do not depend on where the build tree is.
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/delay_imports)
    add_custom_command(OUTPUT ${library}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIBRARY=${ZELCAM_IMPORT_${name}} -DDLL=${name}.dll
            -DDEF=${def} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll --output-delaylib lib${name}_delay.a
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/delay_imports
        DEPENDS ${ZELCAM_IMPORT_${name}} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        VERBATIM)
    set(${out_var} ${library} PARENT_SCOPE)
endfunction()
