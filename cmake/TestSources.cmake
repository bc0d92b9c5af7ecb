# korvinta_select_test_sources(SOURCES_VARIABLE SANITIZE): keeps in the list
# SOURCES_VARIABLE the test files that a build runs tests of. The sanitizer
# build (SANITIZE true) runs no test of the slow or unsanitized label
# (scripts/test.sh), so it leaves out a file whose every suite ends in Slow
# or Unsanitized (the runs over the shared sample data). CI's plain build
# (-DKORVINTA_UNSANITIZED_TESTS_ONLY=ON, SANITIZE false) runs only those two
# labels and keeps only a file with such a suite. Either keeps a file with
# a test line whose suite the pattern cannot read, or with no test line.
# No directory property is touched: tests/layers runs it with cmake -P.
function(korvinta_select_test_sources sources_variable sanitize)
  set(kept)
  foreach(source IN LISTS ${sources_variable})
    file(STRINGS ${source} declarations REGEX "(^|[^A-Za-z0-9_])(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
    # plain_only: every suite runs in the plain build only; some_plain: one
    # does, or a line cannot be read, or the file declares no test.
    set(plain_only FALSE)
    set(some_plain TRUE)
    if(declarations)
      set(plain_only TRUE)
      set(some_plain FALSE)
    endif()
    foreach(declaration IN LISTS declarations)
      if(declaration MATCHES "TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z0-9_]*(Slow|Unsanitized)[ \t]*,")
        set(some_plain TRUE)
      else()
        set(plain_only FALSE)
        if(NOT declaration MATCHES "TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z0-9_]+[ \t]*,")
          set(some_plain TRUE)
        endif()
      endif()
    endforeach()
    if(sanitize AND NOT plain_only)
      list(APPEND kept ${source})
    elseif(NOT sanitize AND some_plain)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${sources_variable} ${kept} PARENT_SCOPE)
endfunction()
