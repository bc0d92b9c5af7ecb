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
    # A file with no test line, or with one whose suite the pattern cannot
    # read, counts as holding tests of every label.
    set(plain_suites FALSE)
    set(other_suites FALSE)
    if(NOT declarations)
      set(plain_suites TRUE)
      set(other_suites TRUE)
    endif()
    foreach(declaration IN LISTS declarations)
      if(declaration MATCHES "TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z0-9_]*(Slow|Unsanitized)[ \t]*,")
        set(plain_suites TRUE)
      elseif(declaration MATCHES "TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z0-9_]+[ \t]*,")
        set(other_suites TRUE)
      else()
        set(plain_suites TRUE)
        set(other_suites TRUE)
      endif()
    endforeach()
    if((sanitize AND other_suites) OR (NOT sanitize AND plain_suites))
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${sources_variable} ${kept} PARENT_SCOPE)
endfunction()
