# bash completion for xavro                                   -*- shell-script -*-
#
# Options are offered in lower case but matched in any case, as the program
# reads them. File names are offered by what the command form takes: any file
# to encode or scan, error reports to join, encoded files for -c, and the bare
# names of received sets, which start the automagic mode.

# The option words in the order the program compares them; the value options
# take the next word whatever it looks like.
_xavro_options=(-s -sp -sb -r -tb -t -# -c -k -ka -f -g -j -p -q -sysop -x -y -h --help -V --version)
_xavro_value_options=" -s -sp -sb -r -tb -t "

# Appends to COMPREPLY the files under the word being completed whose
# lower-cased extension matches one of the case patterns given, and every
# directory, so that the user can walk into one.
_xavro_files_matching()
{
    local cur=$1 file lower pattern
    shift
    while IFS= read -r file; do
        [[ -z $file ]] && continue
        if [[ -d $file ]]; then
            COMPREPLY+=("$file")
            continue
        fi
        lower=${file,,}
        for pattern in "$@"; do
            # shellcheck disable=SC2053
            if [[ $lower == $pattern ]]; then
                COMPREPLY+=("$file")
                break
            fi
        done
    done < <(compgen -f -- "$cur")
}

_xavro_directories()
{
    local cur=$1 dir
    while IFS= read -r dir; do
        [[ -n $dir ]] && COMPREPLY+=("$dir")
    done < <(compgen -d -- "$cur")
}

# Every file and directory, and the bare name of each received set
# (photo for photo.p01, photo.xav, photo.xmf or photo.cor), which is what a
# receiver types to decode and correct in one go.
_xavro_any_file()
{
    local cur=$1 file lower stem
    local -A seen=()
    while IFS= read -r file; do
        [[ -z $file ]] && continue
        COMPREPLY+=("$file")
        [[ -d $file ]] && continue
        lower=${file,,}
        case $lower in
            *.p01 | *.xav | *.xmf | *.cor)
                stem=${file%.*}
                if [[ -z ${seen[$stem]-} && ! -e $stem ]]; then
                    seen[$stem]=1
                    COMPREPLY+=("$stem")
                fi
                ;;
        esac
    done < <(compgen -f -- "$cur")
}

_xavro()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    # Walk the words as the program does: a value option uses up the next
    # word, which is then still compared with the options after it in the
    # table (so "-t -y" also means -y). The word being completed counts as
    # present, since the user is typing it.
    local i j option word lower value_of='' first=''
    local extract=0 correct=0 join=0 positionals=0
    local count=$((COMP_CWORD + 1))
    for ((i = 1; i < count; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word != -* ]]; then
            if ((i < COMP_CWORD)) && [[ -n $word ]]; then
                positionals=$((positionals + 1))
                [[ -z $first ]] && first=$word
            fi
            continue
        fi
        for option in "${_xavro_options[@]}"; do
            lower=${COMP_WORDS[i],,}
            [[ $lower == "$option" ]] || continue
            case $option in
                -x) extract=1 ;;
                -c) correct=1 ;;
                -j) join=1 ;;
            esac
            if [[ $_xavro_value_options == *" $option "* ]] && ((i + 1 < count)); then
                ((i++))
                if ((i == COMP_CWORD)); then
                    value_of=$option
                fi
            fi
        done
    done
    # Flags after the word being completed count too.
    for ((j = COMP_CWORD + 1; j < ${#COMP_WORDS[@]}; j++)); do
        case ${COMP_WORDS[j],,} in
            -x) extract=1 ;;
            -c) correct=1 ;;
            -j) join=1 ;;
        esac
    done

    if [[ -n $value_of ]]; then
        # Numbers, a range and the termination text cannot be guessed; only
        # the format file of -tb is a file.
        [[ $value_of == -tb ]] && _xavro_files_matching "$cur" '*'
        return 0
    fi

    if [[ $cur == -* ]]; then
        local wanted=${cur,,}
        for option in "${_xavro_options[@]}"; do
            [[ $option == "$wanted"* ]] && COMPREPLY+=("$option")
        done
        return 0
    fi

    # The extension decides the command form: the text from the last dot of
    # the name, directories left out.
    local first_lower=${first,,} first_ext=''
    local first_base=${first_lower##*/}
    [[ $first_base == *.* ]] && first_ext=.${first_base##*.}
    local report_patterns=('*.err' '*.e[0-9a-f][0-9a-f]')
    case $positionals in
        0)
            if ((extract)); then
                _xavro_files_matching "$cur" '*'
            elif ((correct)); then
                _xavro_files_matching "$cur" '*.xav' '*.p[0-9a-f][0-9a-f]' '*.upl'
            else
                _xavro_any_file "$cur"
            fi
            ;;
        1)
            # The second word: the text of an extraction, the second report
            # of a join, or the directory of an encoding or of the original
            # file behind an error report. The other forms take none.
            if ((extract)) || [[ $first_ext == .x ]]; then
                return 0
            fi
            ((correct)) && return 0
            case $first_ext in
                .err* | .e[0-9a-f][0-9a-f])
                    if ((join)); then
                        _xavro_files_matching "$cur" "${report_patterns[@]}"
                    elif [[ $first_ext == .err* ]]; then
                        _xavro_directories "$cur"
                    fi
                    ;;
                .cor* | .c[0-9a-f][0-9a-f] | .xav* | .p01* | .xmf*) ;;
                '') [[ -e $first ]] && _xavro_directories "$cur" ;;
                *) _xavro_directories "$cur" ;;
            esac
            ;;
    esac
    return 0
} &&
    complete -o filenames -F _xavro xavro

# ex: filetype=sh
