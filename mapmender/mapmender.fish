# fish completion for mapmender: its options; image files (.d88, .d77, in any case)
# for DISK-IMG and MODIFIED-IMG, and after -i the disk indexes of the image named
# (orv-player.d88 where none is), which d88 check counts where d88 is installed.
# Installed as share/fish/vendor_completions.d/mapmender.fish.

# The files under the word being completed that are images, and the folders.
function __mapmender_images
    # The word as fish reads it, quotes and escapes taken away, and ~ for the home folder.
    set -l token (commandline -ct | string unescape)
    set -l base (string replace -r -- '^~(?=/|$)' $HOME $token)
    for file in $base*
        # A name with a line feed cannot be one line of candidates: it is left out.
        string match -q -- '*'\n'*' $file; and continue
        set -l shown $file
        if test "$base" != "$token"
            set shown '~'(string sub -s (math (string length -- $HOME) + 1) -- $file)
        end
        if test -d $file
            echo $shown/
        else if contains -- (string lower -- (string match -r -- '[^.]*$' $file)) d88 d77
            echo $shown
        end
    end
end

# The indexes of the disks of the image named: 0 to N - 1, N from "IMAGE: N disks, ok".
function __mapmender_indexes
    set -l image orv-player.d88
    set -l ended 0
    set -l skip 0
    for word in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
        else if test $ended = 0; and test "$word" = --
            set ended 1
        else if test $ended = 0; and contains -- $word -i --index -o --output
            set skip 1
        else if test $ended = 1; or not string match -q -- '-?*' $word
            set image $word
        end
    end
    test -f "$image"; and test -r "$image"; or return
    set -l verdict (command d88 check -- $image 2>/dev/null); or return
    set -l count (string replace -r '.*: ([0-9]+) disks?, ok$' '$1' -- $verdict)
    string match -qr '^[1-9][0-9]*$' -- $count; or return
    seq 0 (math $count - 1)
end

complete -c mapmender -f -a '(__mapmender_images)'
complete -c mapmender -s i -l index -x -a '(__mapmender_indexes)' -d 'the disk to patch, counted from 0'
complete -c mapmender -s o -l output -x -a '(__mapmender_images)' -d 'write the patched image to this file'
complete -c mapmender -l overwrite -d 'replace an existing output without asking'
complete -c mapmender -s '?' -l help -d 'print the usage'
complete -c mapmender -l version -d 'print the version'
