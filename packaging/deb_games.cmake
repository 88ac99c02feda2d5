# Run by CPack once it has staged a package's files, before it packs them: Debian puts games in
# /usr/games, so the programs and launcher move there from usr/bin. They find each other, the
# manual page's names aside, beside themselves, and the recorder in ../lib/games/dusik-trial,
# which is the same place from either folder.
file(GLOB bin_dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin")
foreach(bin_dir IN LISTS bin_dirs)
    get_filename_component(usr_dir "${bin_dir}" DIRECTORY)
    file(RENAME "${bin_dir}" "${usr_dir}/games")
endforeach()
