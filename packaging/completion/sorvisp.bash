# bash completion for sorvisp: verbs, each verb's options, and the values
# some options take.
_sorvisp() {
    local cur prev verb i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        scan | info | linkcheck | update | check | history | sample | diagnose | package | help)
            verb=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    case $prev in
    --vendor)
        mapfile -t COMPREPLY < <(compgen -W "auto nvidia amd intel intel-igcl linux sim replay" -- "$cur")
        return
        ;;
    --probe)
        mapfile -t COMPREPLY < <(compgen -W "branch ddc" -- "$cur")
        return
        ;;
    --config | --driver | --fw | --log | --trace | --history | --replay | --events | --package | --notes | --sign-key | --signature)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --out)
        if [[ $verb == diagnose ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return
        ;;
    --keys)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --port | --sim | --last | --version | --fw-size | --driver-size | --reads | --name | --chip | --oldest | --newest | --trusted-comment)
        return
        ;;
    esac
    local common="-h --help -q --quiet -v --verbose --json"
    local chip="$common --config --vendor --sim --probe --port --trace --log --replay"
    local words
    case $verb in
    "") words="scan info linkcheck update check history sample diagnose package help --help --version -q --quiet -v --verbose --json" ;;
    help)
        # One topic: a verb, or the simulated chip's knobs.
        [[ ${COMP_WORDS[COMP_CWORD - 1]} == help ]] &&
            words="scan info linkcheck update check history sample diagnose package sim"
        ;;
    scan) words="$chip --all" ;;
    info) words="$chip --fw" ;;
    linkcheck) words="$chip --reads --fw --driver --all --history --no-history" ;;
    update) words="$chip --driver --fw --history --no-history --linkcheck --all --jobs --skip-current --events --package --keys --allow-older" ;;
    package)
        # The action first, then its options.
        if [[ ${COMP_WORDS[COMP_CWORD - 1]} == package ]]; then
            words="create sign show verify"
        else
            words="$common --fw --driver --notes --name --chip --irom --oldest --newest --sign-key --signature --trusted-comment --out --keys"
        fi
        ;;
    diagnose) words="$chip --out" ;;
    check) words="$common --driver --fw" ;;
    history) words="$common --history --last" ;;
    sample) words="$common --out --version --fw-size --driver-size --force" ;;
    esac
    if [[ -n $verb && $cur != -* && $verb == check ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _sorvisp sorvisp
