# fish completion for d88: its verbs, options, types and file systems; image files
# (.d88, .d77, in any case) where an image goes, raw images (.2d, .2hd, .hdm, .img,
# .xdf, .dsk) and HFE files (.hfe) where a raw image goes, any file where a file goes,
# the disk indexes of the image already named, which d88 check counts, and the names
# of that disk's files, which d88 ls lists. Installed as
# share/fish/vendor_completions.d/d88.fish.

# The words before the cursor that are no options, the verb first; -o, --format, --rpm,
# --cylinders, --sides, --interface, --kind and --fs take the word after them, and after
# -- every word counts.
function __d88_words
    set -l ended 0
    set -l skip 0
    for word in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
        else if test $ended = 0; and test "$word" = --
            set ended 1
        else if test $ended = 0; and contains -- "$word" -o --format --rpm --cylinders --sides --interface --kind --fs
            set skip 1
        else if test $ended = 0; and string match -qr -- '^-[^0-9]' $word
        else
            printf '%s\n' $word
        end
    end
end

# What goes where the cursor is: verb, image, raw, index, type, on-off, entry, file,
# folder, fs, or nothing.
function __d88_expected
    set -l words (__d88_words)
    if test (count $words) = 0
        echo verb
        return
    end
    set -l shape
    switch $words[1]
        case list check join
            set shape image
        case extract
            set shape image index image
        case rewrite repair
            set shape image image
        case create
            set shape type image name
        case import
            # An HFE file in place of the type takes its OUT next.
            if test (count $words) -ge 2; and string match -qri -- '\.hfe$' $words[2]
                set shape type image name
            else
                set shape type raw image name
            end
        case export
            set shape image index raw
        case protect
            set shape image index on-off
        case rename
            set shape image index name
        case dump
            set shape image index c h r
        case ls rm
            set shape image index entry
        case get
            if contains -- --all (commandline -opc)
                set shape image index folder
            else
                set shape image index entry file
            end
        case put
            set shape image index file name
        case mkdir
            set shape image index name
        case format
            set shape image index fs
        case help
            set shape verb
    end
    set -l at (count $words)
    if contains -- $words[1] list check join; and test $at -gt (count $shape)
        set at (count $shape)
    end
    if test $at -le (count $shape)
        echo $shape[$at]
    end
end

function __d88_is
    test (__d88_expected) = $argv[1]
end

function __d88_verb_is
    set -l words (__d88_words)
    test (count $words) -gt 0; and contains -- $words[1] $argv
end

# The files under the word being completed whose names end in one of the extensions
# given, in any case, and the folders.
function __d88_files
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
        else if contains -- (string lower -- (string match -r -- '[^.]*$' $file)) $argv
            echo $shown
        end
    end
end

# The indexes of the disks of the image file named: 0 to N - 1, N from the first line,
# "IMAGE: N disks, ok" (or "..., file system faults").
function __d88_indexes
    set -l image (__d88_words)[2]
    test -f "$image"; and test -r "$image"; or return
    set -l verdict (command d88 check -- $image 2>/dev/null)
    set -l count (string replace -r '.*: ([0-9]+) disks?, (ok|file system faults)$' '$1' -- $verdict[1])
    string match -qr '^[1-9][0-9]*$' -- $count; or return
    seq 0 (math $count - 1)
end

# The names of the files of disk INDEX of the image file named, from d88 ls, in the
# folder that the word being completed names so far.
function __d88_names
    set -l words (__d88_words)
    set -l image $words[2]
    set -l index $words[3]
    test -f "$image"; and test -r "$image"; or return
    string match -qr '^[0-9]+$' -- $index; or return
    set -l token (commandline -ct | string unescape)
    set -l folder ''
    if string match -q -- '*/*' "$token"
        set folder (string replace -r -- '[^/]*$' '' "$token")
    end
    for name in (command d88 ls -- $image $index "$folder" 2>/dev/null)
        echo $folder$name
    end
end

complete -c d88 -f
complete -c d88 -n '__d88_is verb' -a 'list check extract join rewrite repair create import export protect rename dump ls get put rm mkdir format help'
complete -c d88 -n '__d88_is image' -a '(__d88_files d88 d77)'
complete -c d88 -n '__d88_is raw' -a '(__d88_files 2d 2hd hdm img xdf dsk hfe)'
complete -c d88 -n '__d88_is index' -a '(__d88_indexes)' -d 'disk index'
complete -c d88 -n '__d88_is type' -a '2d 2dd 2dd9 2hd 2hd80 2hd9r10 2hd9h80 2hc 2hd18 2hd26'
complete -c d88 -n '__d88_is type; and __d88_verb_is import' -a '(__d88_files hfe)'
complete -c d88 -n '__d88_is on-off' -a 'on off'
complete -c d88 -n '__d88_is entry' -a '(__d88_names)' -d 'file on the disk'
complete -c d88 -n '__d88_is file' -F
complete -c d88 -n '__d88_is folder' -a '(__fish_complete_directories)'
complete -c d88 -n '__d88_is fs' -a 'n88 n88-2d n88-2dd n88-2hd fat12 f-basic hu-basic'
complete -c d88 -s h -l help -d 'this text, or the verb\'s'
complete -c d88 -l version -d 'the version'
complete -c d88 -n '__d88_verb_is list check ls' -l json -d 'one JSON document'
complete -c d88 -n '__d88_verb_is list extract export dump ls get' -l lenient -d 'read what a damaged image holds'
complete -c d88 -n '__d88_verb_is create' -l list -d 'the types'
complete -c d88 -n '__d88_verb_is create' -l fs -x -a 'n88 n88-2d n88-2dd n88-2hd fat12 f-basic hu-basic' -d 'an empty file system on the new disk'
complete -c d88 -n '__d88_verb_is ls' -s l -d 'every field of each file'
complete -c d88 -n '__d88_verb_is get' -l all -d 'every file of the disk'
complete -c d88 -n '__d88_verb_is get' -l text -d 'a BASIC program as its listing, ASCII as UTF-8'
complete -c d88 -n '__d88_verb_is get' -l crlf -d 'the text\'s lines ended by CR LF'
complete -c d88 -n '__d88_verb_is put' -l basic -d 'FILE is a listing, stored tokenized'
complete -c d88 -n '__d88_verb_is put' -l kind -x -a 'ascii basic binary' -d 'an N88-BASIC file\'s kind'
complete -c d88 -n 'not __d88_verb_is list check dump ls help' -l overwrite -d 'replace an existing OUT without asking'
complete -c d88 -n '__d88_verb_is protect rename put rm mkdir format' -s o -x -a '(__d88_files d88 d77)' -d 'write to OUT, leaving IMAGE as it is'
complete -c d88 -n '__d88_verb_is import export' -l format -x -a 'raw hfe' -d 'raw or hfe, in place of the extension'
complete -c d88 -n '__d88_verb_is export' -l rpm -x -a '300 360' -d 'in place of the media\'s speed'
complete -c d88 -n '__d88_verb_is export' -l double-step -d 'for a drive that steps twice a cylinder'
complete -c d88 -n '__d88_verb_is export' -l cylinders -x -d 'the HFE file\'s cylinders'
complete -c d88 -n '__d88_verb_is import export' -l sides -x -a '1 2' -d '1: slot k is cylinder k; 2: cylinder k/2, side k%2'
complete -c d88 -n '__d88_verb_is export' -l interface -x -a 'shugart ibm-pc' -d 'the drive: shugart, or ibm-pc'
complete -c d88 -n '__d88_verb_is export' -l force -d 'write a bit rate that no controller reads'
