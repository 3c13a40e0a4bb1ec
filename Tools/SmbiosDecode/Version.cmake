# The command's version, read by every build from the one place it is kept:
# the first entry of debian/changelog, "storage-inventory (VERSION) ...", and
# its trailer line " -- NAME <ADDRESS>  DATE". Sets
#   STORAGE_INVENTORY_VERSION      1.1
#   STORAGE_INVENTORY_MAINTAINER   the trailer's NAME <ADDRESS>
#   STORAGE_INVENTORY_DATE         the trailer's date as YYYY-MM-DD (the man page's date)
set(storage_inventory_changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${storage_inventory_changelog})
file(STRINGS ${storage_inventory_changelog} storage_inventory_entry LIMIT_COUNT 1
     REGEX "^storage-inventory \\(")
file(STRINGS ${storage_inventory_changelog} storage_inventory_trailer LIMIT_COUNT 1 REGEX "^ -- ")
if(NOT storage_inventory_entry MATCHES "^storage-inventory \\(([0-9][0-9A-Za-z.+~-]*)\\) ")
  message(FATAL_ERROR "${storage_inventory_changelog}: the first line is not \"storage-inventory (VERSION) ...\"")
endif()
set(STORAGE_INVENTORY_VERSION ${CMAKE_MATCH_1})
if(NOT storage_inventory_trailer MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${storage_inventory_changelog}: the first trailer is not \" -- NAME <ADDRESS>  DATE\"")
endif()
set(STORAGE_INVENTORY_MAINTAINER "${CMAKE_MATCH_1}")
set(storage_inventory_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND storage_inventory_months ${CMAKE_MATCH_3} storage_inventory_month)
math(EXPR storage_inventory_month "${storage_inventory_month} + 1")
if(storage_inventory_month LESS 10)
  set(storage_inventory_month 0${storage_inventory_month})
endif()
set(STORAGE_INVENTORY_DATE ${CMAKE_MATCH_4}-${storage_inventory_month}-${CMAKE_MATCH_2})
